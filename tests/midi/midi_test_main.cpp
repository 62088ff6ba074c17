#include <QCoreApplication>
#include <gtest/gtest.h>

// The ports' notifications reach their handlers as queued calls, which need an application
// object on the test's main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
