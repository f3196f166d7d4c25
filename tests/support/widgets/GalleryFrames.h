// Frames for a look by eye: saved as PNG files when TAVRINE_GALLERY_DIR names a folder, each
// after TAVRINE_GALLERY_HOLD_MS on screen.
#pragma once

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

// The two looks every gallery shows.
struct GalleryLook {
    bool dark;
    const char* name;
};
inline constexpr GalleryLook galleryLooks[] = {{false, "light"}, {true, "dark"}};

class GalleryFrames final {
public:
    void hold() const {
        if (holdMs_ > 0) {
            QTest::qWait(holdMs_);
        }
    }
    void save(const QImage& image, const QString& name) const {
        if (!folder_.isEmpty()) {
            image.save(QDir(folder_).filePath(name + QStringLiteral(".png")));
        }
    }

private:
    QString folder_ = qEnvironmentVariable("TAVRINE_GALLERY_DIR");
    int holdMs_ = qEnvironmentVariableIntValue("TAVRINE_GALLERY_HOLD_MS");
};

namespace testsupport {

// The window as painted once the pending events ran, saved when TAVRINE_GALLERY_DIR names a
// folder.
inline void saveFrame(QWidget& window, const QString& name) {
    const QString folder = qEnvironmentVariable("TAVRINE_GALLERY_DIR");
    QApplication::processEvents();
    if (!folder.isEmpty()) {
        window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }
}

} // namespace testsupport
