#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

int main(int argc, char** argv) {
    // Reports in debug mode wait for Enter: let them see the end of input at once.
    if (!std::freopen("/dev/null", "r", stdin))
        return 2;
    umask(022);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
