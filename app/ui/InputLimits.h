// Limits that typing and pasting alike cannot pass: a one-line field keeps no control
// characters, and every field stops at its limit of UTF-16 units without splitting a pair.
#pragma once

#include <QtGlobal>

class QLineEdit;
class QPlainTextEdit;

void limitLineInput(QLineEdit* edit, qsizetype maxUnits);
void limitTextInput(QPlainTextEdit* edit, qsizetype maxUnits);
