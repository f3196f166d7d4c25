// What the speech settings pages are built from; host makes a page's host once the page exists.
#pragma once

#include "voice/VoiceServiceEditorState.h"

#include <QWidget>

#include <functional>
#include <memory>

class AppPreferences;
class ChatStore;
class Clipboard;
class PageHost;

struct VoicePageParts {
    ChatStore& store;
    AppPreferences& preferences;
    Clipboard& clipboard;
    VoiceCatalogPort catalog;
    std::function<std::unique_ptr<PageHost>(QWidget* page)> host;
};
