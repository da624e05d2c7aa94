/*
 * Instantiates the user interface test environment macro once for this test program.
 */
#include "testing/UiTestEnvironment.h"

OX_UI_TEST_ENVIRONMENT();
