/* The engine embedding interface: how a host program creates the engine, shows its view and
 * talks to the application on named channels. Plain C so that any host can use it. */
#ifndef EMBED_H
#define EMBED_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EmbedProject* EmbedProjectRef;
typedef struct EmbedViewController* EmbedViewControllerRef;
typedef struct EmbedEngine* EmbedEngineRef;
typedef struct EmbedView* EmbedViewRef;
typedef struct EmbedMessenger* EmbedMessengerRef;
typedef struct EmbedReplyHandle* EmbedReplyHandleRef;

/* Relative paths are resolved against the folder of the running executable. */
typedef struct {
    size_t struct_size;
    const char* assets_path;
    const char* icu_data_path; /* accepted for compatibility; the Qt engine needs no ICU file */
    const char* app_library_path;
    int entrypoint_argc; /* UTF-8 arguments handed to the application's entry point */
    const char* const* entrypoint_argv;
} EmbedProjectProperties;

EmbedProjectRef EmbedProjectCreate(const EmbedProjectProperties* properties);
void EmbedProjectDestroy(EmbedProjectRef project);

/* Creates the engine and its view. When the application library cannot be loaded or started,
 * the controller exists but has neither engine nor view; EmbedViewControllerGetError says why. */
EmbedViewControllerRef EmbedViewControllerCreate(int width, int height, EmbedProjectRef project);
void EmbedViewControllerDestroy(EmbedViewControllerRef controller);
EmbedEngineRef EmbedViewControllerGetEngine(EmbedViewControllerRef controller);
EmbedViewRef EmbedViewControllerGetView(EmbedViewControllerRef controller);
const char* EmbedViewControllerGetError(EmbedViewControllerRef controller);

/* The view's native handle: a QWidget* in the Qt backend. */
void* EmbedViewGetNativeHandle(EmbedViewRef view);

typedef void (*EmbedCallback)(void* user_data);
/* Called once, after the engine has produced its next frame. */
void EmbedEngineSetNextFrameCallback(EmbedEngineRef engine, EmbedCallback callback,
                                     void* user_data);
EmbedMessengerRef EmbedEngineGetMessenger(EmbedEngineRef engine);

/* Messages are delivered asynchronously on the UI thread. An empty reply means that nobody
 * implements the message (also when no handler is installed on the channel). */
typedef void (*EmbedReplyCallback)(const uint8_t* data, size_t size, void* user_data);
typedef void (*EmbedMessageCallback)(EmbedMessengerRef messenger, const char* channel,
                                     const uint8_t* data, size_t size, EmbedReplyHandleRef reply,
                                     void* user_data);

bool EmbedMessengerSend(EmbedMessengerRef messenger, const char* channel, const uint8_t* data,
                        size_t size);
bool EmbedMessengerSendWithReply(EmbedMessengerRef messenger, const char* channel,
                                 const uint8_t* data, size_t size, EmbedReplyCallback reply,
                                 void* user_data);
/* A null handler removes the channel's handler. */
void EmbedMessengerSetHandler(EmbedMessengerRef messenger, const char* channel,
                              EmbedMessageCallback handler, void* user_data);
/* Every reply handle must be answered exactly once; the handle is released by the answer. */
void EmbedMessengerSendResponse(EmbedMessengerRef messenger, EmbedReplyHandleRef reply,
                                const uint8_t* data, size_t size);

/* What the application library receives: its end of the messenger, the functions to use it,
 * the view it fills and the entry arguments. */
typedef struct {
    size_t struct_size;
    bool (*send)(EmbedMessengerRef, const char*, const uint8_t*, size_t);
    bool (*send_with_reply)(EmbedMessengerRef, const char*, const uint8_t*, size_t,
                            EmbedReplyCallback, void*);
    void (*set_handler)(EmbedMessengerRef, const char*, EmbedMessageCallback, void*);
    void (*send_response)(EmbedMessengerRef, EmbedReplyHandleRef, const uint8_t*, size_t);
} EmbedMessengerApi;

typedef struct {
    size_t struct_size;
    void* root_view; /* QWidget* the application builds its interface into */
    const char* assets_path;
    int argc;
    const char* const* argv;
    EmbedMessengerRef messenger;
    const EmbedMessengerApi* messenger_api;
} EmbedAppContext;

/* Exported by the application library; returns 0 when it started. */
typedef int (*EmbedAppMainFunction)(const EmbedAppContext* context);
#define EMBED_APP_MAIN_SYMBOL "app_main"

#ifdef __cplusplus
}
#endif

#endif
