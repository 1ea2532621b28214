// Test main for unit tests: a Qt application object so that QCoro tasks, timers and
// signal waits run on an event loop.
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // The turn of the loop that the last test left posted runs before the program ends: a
    // coroutine resumed there (its screen or reply gone meanwhile) ends instead of staying
    // suspended, so that a leak check at exit reports only frames nothing would ever resume.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
