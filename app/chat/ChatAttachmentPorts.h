// What the chat's attachment actions reach outside the controller: the open dialog, the phone's
// photo library and camera, the drag's file access, and on phones the share channel and the
// application's life cycle. An absent port makes the action that needs it fail with its notice.
#pragma once

class AppLifecycle;
class BinaryMessenger;
class BookmarkAccess;
class CameraCapture;
class FileDialogs;
class ImagePicker;

struct ChatAttachmentPorts {
    FileDialogs* files = nullptr;
    ImagePicker* images = nullptr;        // phones
    CameraCapture* camera = nullptr;      // phones
    BookmarkAccess* bookmarks = nullptr;  // none: the platform's own
    BinaryMessenger* messenger = nullptr; // phones: the share channel
    AppLifecycle* lifecycle = nullptr;    // phones: coming to the foreground
};
