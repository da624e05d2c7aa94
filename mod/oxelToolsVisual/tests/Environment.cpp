#include "kernel/tests/StoreFixture.h"
#include "testing/UiTestEnvironment.h"

OX_UI_TEST_ENVIRONMENT();

// The kernel fixture's stored classes, registered once for every test file that stores them.
OX_REGISTER_CLASS(TTestFolder);
OX_REGISTER_CLASS(TTestDoc);
