/*
 * Defines the category objects that the header declares, each under the name that Qt's filter
 * rules match, as in "tavrine.chat.debug=false".
 */
#include "core/Logging.h"

Q_LOGGING_CATEGORY(logStore, "tavrine.store")
Q_LOGGING_CATEGORY(logHttp, "tavrine.http")
Q_LOGGING_CATEGORY(logApi, "tavrine.api")
Q_LOGGING_CATEGORY(logSearch, "tavrine.search")
Q_LOGGING_CATEGORY(logChat, "tavrine.chat")
Q_LOGGING_CATEGORY(logSettings, "tavrine.settings")
Q_LOGGING_CATEGORY(logAgent, "tavrine.agent")
Q_LOGGING_CATEGORY(logVoice, "tavrine.voice")
Q_LOGGING_CATEGORY(logUi, "tavrine.ui")
Q_LOGGING_CATEGORY(logWatch, "tavrine.watch")
