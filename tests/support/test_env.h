#pragma once
// Every test program runs in its own throw-away environment: a temporary HOME and
// LOCALAPPDATA (so no test reads or writes the developer's real state), the German
// locale (so a number that follows the user's locale shows up as a failure) and the
// offscreen Qt platform for widgets.

#include <QString>
#include <QtTest>

namespace vesk::test {

// Prepares the environment; call before the Qt application object exists.
void isolate_environment();
// Removes the temporary folder made by isolate_environment().
void cleanup_environment();
// The temporary root made for this test program.
QString sandbox_root();

} // namespace vesk::test

#define VESK_TEST_MAIN_IMPL(AppClass, TestObject)                                                  \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        vesk::test::isolate_environment();                                                         \
        int rc = 0;                                                                                \
        {                                                                                          \
            AppClass app(argc, argv);                                                              \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            rc = QTest::qExec(&tc, argc, argv);                                                    \
        }                                                                                          \
        vesk::test::cleanup_environment();                                                         \
        return rc;                                                                                 \
    }

// For tests of non-GUI code.
#define VESK_TEST_MAIN(TestObject) VESK_TEST_MAIN_IMPL(QCoreApplication, TestObject)
// For tests that create widgets (include <QApplication> and link Qt::Widgets).
#define VESK_TEST_GUI_MAIN(TestObject) VESK_TEST_MAIN_IMPL(QApplication, TestObject)
