#include "tests/support/test_env.h"
class TestFilterRender : public QObject { Q_OBJECT };
VESK_TEST_MAIN(TestFilterRender)
#include "test_filter_render.moc"
