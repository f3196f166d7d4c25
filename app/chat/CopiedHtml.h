// The HTML that a formatted copy of a message hands to the host, in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace markdown {
class Tree;
}

// A reply: the tree's GitHub-flavoured HTML with every raw HTML node written as escaped, visible
// text, so that no markup of the reply runs in the program it is pasted into (links with
// dangerous targets lose them), then one more line feed.
std::string replyCopyHtml(const markdown::Tree& tree);

// A user's message: one paragraph, the text with & < > " ' / escaped and each line feed as
// "<br>".
std::string userMessageCopyHtml(std::string_view text);
