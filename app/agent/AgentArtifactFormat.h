// The five file formats the agent delivers, the choice of one by a file name, and the encoder
// that turns the model's Markdown or CSV text into a file's bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <array>
#include <functional>
#include <optional>

class AgentArtifactFormat final {
public:
    enum Value { markdown, csv, pdf, word, excel };

    constexpr AgentArtifactFormat(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // "md", "csv", "pdf", "docx", "xlsx".
    QString extension() const;
    QString label() const;
    QString mimeType() const;
    // Made from CSV text (csv, excel); the others from Markdown.
    bool isTable() const;

    // The first format, in the order of Value, whose "." + extension ends the lower-cased name.
    static std::optional<AgentArtifactFormat> forName(const QString& name);

private:
    Value value_;
};

inline constexpr std::array<AgentArtifactFormat, 5> allAgentArtifactFormats{
    AgentArtifactFormat::markdown, AgentArtifactFormat::csv, AgentArtifactFormat::pdf,
    AgentArtifactFormat::word, AgentArtifactFormat::excel};

// Builds the file of a heavy format (pdf, word, excel) from accepted content. It runs on a
// worker thread of its own and shares nothing with other calls; its exceptions reach the caller.
using AgentArtifactWriter = std::function<QByteArray(const QString& content)>;

// Installs the writer of pdf, word or excel; an empty function removes it, which for pdf brings
// back the built-in one (the process's font, then the layout). UI thread only. Word and excel
// start with the document writers installed.
void setAgentArtifactWriter(AgentArtifactFormat format, AgentArtifactWriter writer);

// The file's bytes. Fails with FormatException("Artifact content") for content that is blank,
// longer than 120,000 UTF-8 bytes or holds a character XML 1.0 does not allow, and with
// FormatException("Artifact format") for a heavy format without a writer. Markdown and CSV are
// encoded on the calling thread, the others on a worker thread.
QCoro::Task<QByteArray> encodeAgentArtifact(AgentArtifactFormat format, QString content);
