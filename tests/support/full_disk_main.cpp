// The full-disk tests' own main: the process takes a mount namespace of its own before
// any thread starts, so the tmpfs mounts of its tests reach no other process and end
// with it.
#include <gtest/gtest.h>

#include "support/full_disk.h"

int main(int argc, char** argv) {
    testsupport::EnterPrivateMountNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
