// The readable text of a web page the agent reads: the body's text without scripts, styles,
// navigation and forms, a line break after every block, white space collapsed.
#pragma once

#include <QString>

namespace agentWeb {

// The HTML5 parse of html reduced to text: the elements script, style, noscript, iframe, svg,
// nav, header, footer and form go with everything inside them; p, div, li, tr, h1, h2, h3 and br
// end with a line feed; the text nodes of the body are joined in document order (the head is no
// part of it, no body gives ""); runs of blanks, tabs and carriage returns become one blank, a
// line feed followed by any white space and further line feeds becomes two line feeds; trimmed.
QString extractAgentWebText(const QString& html);

} // namespace agentWeb
