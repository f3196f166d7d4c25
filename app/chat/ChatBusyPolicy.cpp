/*
 * Decides from a set of raised flags alone whether a chat operation may start, is dropped without
 * a word or is refused with a notice key for the user. chatBusyPolicy picks the case of the
 * operation, and the small helpers turn that case's list of blocking flags into one answer.
 * Nothing is remembered between calls, so an answer is only as fresh as the set the caller filled.
 * Where an operation has both kinds of refusal, the order of the tests inside its case decides
 * which one wins.
 */
#include "chat/ChatBusyPolicy.h"

namespace {

bool any(const ChatBusySet& busy, std::initializer_list<ChatBusy> flags) {
    for (ChatBusy flag : flags) {
        if (busy.has(flag)) {
            return true;
        }
    }
    return false;
}

// One answer for the whole list: which flag was raised is lost here. A case that answers
// differently for different flags has to test them apart, as retry does.
ChatRefusal silentWhen(const ChatBusySet& busy, std::initializer_list<ChatBusy> flags) {
    return any(busy, flags) ? ChatRefusal::silent() : ChatRefusal::allow();
}

ChatRefusal stopFirstWhen(const ChatBusySet& busy, std::initializer_list<ChatBusy> flags) {
    return any(busy, flags)
               ? ChatRefusal::notice(QStringLiteral("i18n.stop_the_current_response_before"))
               : ChatRefusal::allow();
}

// A switch or a new chat may not cut into the part of a send before its reply; a running
// reply does not hold them back.
bool sendBeforeReply(const ChatBusySet& busy) {
    // Sending alone gives true; sending together with replying gives false, so callers must judge
    // a running reply themselves.
    return busy.has(ChatBusy::sending) && !busy.has(ChatBusy::replying);
}

using B = ChatBusy;

} // namespace

ChatRefusal chatBusyPolicy(ChatOperation operation, const ChatBusySet& busy) {
    switch (operation) {
    case ChatOperation::send:
        if (any(busy, {B::draftNotReady, B::switching, B::attaching, B::sending, B::replying,
                       B::isRecording, B::transcribing})) {
            return ChatRefusal::silent();
        }
        // Reached only with none of the silent flags raised: agentRunActive alone gives the
        // notice, agentRunActive with sending has already been refused silently.
        return busy.has(B::agentRunActive) ? ChatRefusal::notice(QStringLiteral("i18n.agent_busy"))
                                           : ChatRefusal::allow();
    case ChatOperation::retry:
        // A reply running for another chat says so: the card there still offers the button.
        if (any(busy, {B::noChatShown, B::switching}) || sendBeforeReply(busy)) {
            return ChatRefusal::silent();
        }
        // Sending with replying gets past sendBeforeReply and ends here with the notice, while
        // sending alone was refused silently above.
        return busy.has(B::replying)
                   ? ChatRefusal::notice(QStringLiteral("i18n.stop_the_current_response_before"))
                   : ChatRefusal::allow();
    case ChatOperation::resumeAgent:
        return silentWhen(busy, {B::replying, B::sending});
    case ChatOperation::switchChat:
    case ChatOperation::newChat:
        if (any(busy, {B::switching, B::attaching}) || sendBeforeReply(busy)) {
            return ChatRefusal::silent();
        }
        return ChatRefusal::allow();
    case ChatOperation::revealMessage:
        if (busy.has(B::switching)) {
            return ChatRefusal::silent();
        }
        return stopFirstWhen(busy, {B::replying, B::sending, B::attaching});
    case ChatOperation::draftToProject:
        return silentWhen(busy, {B::switching});
    case ChatOperation::draftChanged:
        return silentWhen(busy, {B::draftNotReady, B::switching});
    case ChatOperation::pickAttachment:
        return silentWhen(busy, {B::draftNotReady, B::switching, B::attaching, B::replying,
                                 B::sending, B::isRecording, B::transcribing});
    case ChatOperation::dropFiles:
        // The list of pickAttachment plus the first load and both page flags. It must stay at
        // least as strict as dropTarget, which differs only by leaving out pageAboveChat.
        return silentWhen(busy, {B::draftNotReady, B::switching, B::attaching, B::replying,
                                 B::sending, B::isRecording, B::transcribing, B::initialLoading,
                                 B::pageAboveChat, B::pageAboveMain});
    case ChatOperation::importShare:
        // importingShare keeps a second import from starting during the first. Unlike dropFiles,
        // this list does not hold pageAboveMain.
        return silentWhen(busy, {B::initialLoading, B::draftNotReady, B::switching, B::attaching,
                                 B::replying, B::sending, B::isRecording, B::transcribing,
                                 B::importingShare, B::inBackground, B::pageAboveChat});
    case ChatOperation::assignProject:
        return silentWhen(busy, {B::initialLoading, B::sending, B::replying, B::attaching,
                                 B::isRecording, B::transcribing});
    case ChatOperation::chooseProjects:
        // The same activities hold back assignProject, but here the user is told; initialLoading
        // is not tested.
        return stopFirstWhen(
            busy, {B::attaching, B::sending, B::replying, B::isRecording, B::transcribing});
    case ChatOperation::changeModel:
        return stopFirstWhen(busy, {B::replying, B::sending, B::attaching});
    case ChatOperation::voiceDown:
        // voicePressActive and recordingStarting refuse a second press even while isRecording is
        // not raised yet.
        return silentWhen(busy, {B::voicePressActive, B::recordingStarting, B::isRecording,
                                 B::transcribing, B::replying, B::sending});
    case ChatOperation::toggleVoiceMode:
        return silentWhen(busy, {B::isRecording, B::voicePressActive});
    case ChatOperation::watchReload:
        return silentWhen(busy, {B::replying, B::sending});
    case ChatOperation::scheduleMemory:
        return silentWhen(busy, {B::replying, B::sending, B::watchProcessing});
    case ChatOperation::changeSearch:
        return silentWhen(busy, {B::replying, B::sending, B::isRecording, B::transcribing});
    case ChatOperation::dropTarget:
        // Pages in the desktop detail area leave the target on; the drop is refused then.
        return silentWhen(busy, {B::initialLoading, B::draftNotReady, B::switching, B::attaching,
                                 B::replying, B::sending, B::isRecording, B::transcribing,
                                 B::pageAboveMain});
    case ChatOperation::removeAttachment:
        // The composer's own condition for showing its remove buttons.
        return silentWhen(busy, {B::sending, B::switching, B::attaching, B::draftNotReady});
    }
    // Every operation has a case that returns, so only a value outside the enumeration gets here.
    // An operation added without a case would be refused silently.
    return ChatRefusal::silent();
}
