/*
 * Checks that this camera refuses both starts with StateError but signals a state change only
 * once, since the second refusal leaves the state as it was.
 */
#include "provider/NoQrCodeCamera.h"

#include "support/Async.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(NoQrCodeCamera, NeverStartsAndSaysItIsUnavailable) {
    NoQrCodeCamera camera;
    EXPECT_FALSE(camera.state().initialised);
    QSignalSpy changes(&camera, &QrCodeCamera::stateChanged);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(await(camera.start()), StateError);
    }
    EXPECT_TRUE(camera.state().initialised);
    EXPECT_EQ(camera.state().error, QrCameraError::unavailable);
    EXPECT_EQ(changes.count(), 1);
    await(camera.stop());
    camera.release();
}

} // namespace
