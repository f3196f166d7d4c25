// Reading kit sections and rows: the rows of a section, the value text at the end of a row.
#pragma once

#include "ui/IosKit.h"
#include "ui/KitText.h"

namespace testsupport {

inline QList<IosRow*> rowsOf(IosSection* section) {
    return section->box()->findChildren<IosRow*>(Qt::FindDirectChildrenOnly);
}

// The last cut line a row holds.
inline ElidedText* valueOf(IosRow* row) {
    return row->findChildren<ElidedText*>().last();
}

} // namespace testsupport
