// Compiled into every test program for Windows. Under wine each program gets
// the prefix's own LOCALAPPDATA whatever the environment of the run says, so
// all test programs would share one settings folder; ctest names one of the
// test's own in QYV_TEST_LOCALAPPDATA, which takes its place before main()
// (and so also in every program the test starts).
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool kLocalAppDataSet = [] {
    const QByteArray folder = qgetenv("QYV_TEST_LOCALAPPDATA");
    if (!folder.isEmpty())
        qputenv("LOCALAPPDATA", folder);
    return true;
}();

} // namespace
