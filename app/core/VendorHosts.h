// Every vendor host name the code builds a URL from or compares against, in one place, so a
// vendor's move is one edit.
#pragma once

#include <QLatin1StringView>
#include <QString>

namespace vendorHosts {

inline constexpr QLatin1StringView openAi{"api.openai.com"};
// The vendor's own domain: a host equal to it or ending in "." followed by it is the vendor's.
inline constexpr QLatin1StringView openAiDomain{"openai.com"};
inline constexpr QLatin1StringView anthropic{"api.anthropic.com"};
inline constexpr QLatin1StringView gemini{"generativelanguage.googleapis.com"};
inline constexpr QLatin1StringView deepSeek{"api.deepseek.com"};
inline constexpr QLatin1StringView zhipu{"open.bigmodel.cn"};
inline constexpr QLatin1StringView dashScope{"dashscope.aliyuncs.com"};
inline constexpr QLatin1StringView volcengineArk{"ark.cn-beijing.volces.com"};
inline constexpr QLatin1StringView qianfan{"qianfan.baidubce.com"};
inline constexpr QLatin1StringView tokenHub{"tokenhub.tencentmaas.com"};
inline constexpr QLatin1StringView moonshot{"api.moonshot.cn"};
inline constexpr QLatin1StringView miniMax{"api.minimaxi.com"};
inline constexpr QLatin1StringView siliconFlow{"api.siliconflow.cn"};
inline constexpr QLatin1StringView openRouter{"openrouter.ai"};
inline constexpr QLatin1StringView xAi{"api.x.ai"};
inline constexpr QLatin1StringView groq{"api.groq.com"};
inline constexpr QLatin1StringView mistral{"api.mistral.ai"};
inline constexpr QLatin1StringView perplexity{"api.perplexity.ai"};
inline constexpr QLatin1StringView together{"api.together.xyz"};
inline constexpr QLatin1StringView fireworks{"api.fireworks.ai"};

// Speech services with dialects of their own (their API hosts).
inline constexpr QLatin1StringView miMo{"api.xiaomimimo.com"};
inline constexpr QLatin1StringView doubaoSpeech{"openspeech.bytedance.com"};

// The vendors' web consoles, where a user creates or manages API keys.
namespace consoles {
inline constexpr QLatin1StringView openAi{"platform.openai.com"};
inline constexpr QLatin1StringView anthropic{"console.anthropic.com"};
inline constexpr QLatin1StringView gemini{"aistudio.google.com"};
inline constexpr QLatin1StringView deepSeek{"platform.deepseek.com"};
inline constexpr QLatin1StringView zhipu{"open.bigmodel.cn"};
inline constexpr QLatin1StringView bailian{"bailian.console.aliyun.com"};
inline constexpr QLatin1StringView volcengine{"console.volcengine.com"};
inline constexpr QLatin1StringView qianfan{"console.bce.baidu.com"};
inline constexpr QLatin1StringView tencentCloud{"console.cloud.tencent.com"};
inline constexpr QLatin1StringView moonshot{"platform.moonshot.cn"};
inline constexpr QLatin1StringView miniMax{"platform.minimaxi.com"};
inline constexpr QLatin1StringView siliconFlow{"cloud.siliconflow.cn"};
inline constexpr QLatin1StringView openRouter{"openrouter.ai"};
inline constexpr QLatin1StringView xAi{"console.x.ai"};
inline constexpr QLatin1StringView groq{"console.groq.com"};
inline constexpr QLatin1StringView mistral{"console.mistral.ai"};
inline constexpr QLatin1StringView perplexity{"www.perplexity.ai"};
inline constexpr QLatin1StringView together{"api.together.xyz"};
inline constexpr QLatin1StringView fireworks{"app.fireworks.ai"};
inline constexpr QLatin1StringView miMo{"platform.xiaomimimo.com"};
} // namespace consoles

// Web search services (DeepSeek's search runs on the model vendor's own API host).
inline constexpr QLatin1StringView bocha{"api.bochaai.com"};
inline constexpr QLatin1StringView tavily{"api.tavily.com"};
inline constexpr QLatin1StringView exa{"api.exa.ai"};
// Their consoles and documentation (DeepSeek's console is consoles::deepSeek).
namespace searchPages {
inline constexpr QLatin1StringView bochaConsole{"open.bochaai.com"};
inline constexpr QLatin1StringView bochaDocs{"bocha-ai.feishu.cn"};
inline constexpr QLatin1StringView tavilyConsole{"app.tavily.com"};
inline constexpr QLatin1StringView tavilyDocs{"docs.tavily.com"};
inline constexpr QLatin1StringView exaConsole{"dashboard.exa.ai"};
inline constexpr QLatin1StringView exaSite{"exa.ai"};
inline constexpr QLatin1StringView deepSeekDocs{"api-docs.deepseek.com"};
} // namespace searchPages

// Hosts that may be reached over plain HTTP: the local machine by name and by its IPv4
// loopback address, and the address under which an Android emulator reaches its computer.
inline constexpr QLatin1StringView localhost{"localhost"};
inline constexpr QLatin1StringView loopbackV4{"127.0.0.1"};
inline constexpr QLatin1StringView androidEmulatorHost{"10.0.2.2"};

// The HTTPS address of a path on a host ("https://" + host + path).
inline QString httpsUrl(QLatin1StringView host, QLatin1StringView path = {}) {
    return QStringLiteral("https://") + host + path;
}

} // namespace vendorHosts
