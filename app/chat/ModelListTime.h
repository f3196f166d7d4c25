// When a model list was fetched, as the model pages write it.
#pragma once

#include <QDateTime>
#include <QString>

// Local time as year-month-day hour:minute, every field but the year two digits wide.
QString modelListTime(const QDateTime& time);
