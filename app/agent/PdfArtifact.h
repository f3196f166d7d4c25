// The PDF leg of the artifact encoder: the font first, then the document on a worker thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

// Loads the process's PDF font, then lays the content out on a worker thread of its own that
// gets the content and the font bytes alone. The font's and the writer's errors reach the caller.
// UI thread only.
QCoro::Task<QByteArray> encodePdfArtifact(QString content);
