// The unit tests' entry point: the same process set-up as the daemon and backup-monitor-check, so
// that the network code under test meets a closed peer as it does in production.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process_setup.h"

int main(int argc, char** argv) {
  backup_monitor::SetUpProcess();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
