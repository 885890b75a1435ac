#include "device_gateway/platform/information_request.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent {
namespace {

// A program's own long options decide which abbreviations are ambiguous.
const argp_option kOptions[] = {
    {"verbose", 1, nullptr, 0, "Talk more", 0},
    {"use-syslog", 2, nullptr, 0, "Log to syslog", 0},
    {nullptr, 0, nullptr, 0, "A group header", 1},
    {"handler", 3, "NAME", 0, "Handler", 1},
    {},
};

TEST(IsArgpInformationRequest, TakesWhatArgpAnswersWithItsTexts) {
  for (const char* request : {"-?", "-V", "-?V", "-V?", "--help", "--hel", "--he", "--usage",
                              "--usa", "--version", "--versi", "--vers"}) {
    EXPECT_TRUE(IsArgpInformationRequest(request, kOptions)) << request;
  }
  // Ambiguous with the program's options ("--h": --handler; "--us":
  // --use-syslog; "--ver": --verbose), with an argument, or no request.
  for (const char* other : {"--h", "--us", "--ver", "--help=1", "--verbose", "--handler", "--",
                            "-", "-h", "-Vx", "help"}) {
    EXPECT_FALSE(IsArgpInformationRequest(other, kOptions)) << other;
  }
  // Without such options the short abbreviations are requests.
  const argp_option none[] = {{}};
  EXPECT_TRUE(IsArgpInformationRequest("--h", none));
  EXPECT_TRUE(IsArgpInformationRequest("--ver", none));
}

}  // namespace
}  // namespace tessaro_sensor_agent
