// Whether a command-line argument makes argp print its help, usage or
// version text. Every program answers such a request alone: it prints the
// text, ends with status 0 and starts nothing, whatever else the command
// line holds.
#pragma once

#include <argp.h>

namespace tessaro_sensor_agent {

// True for "-?", "-V" (and clusters of them such as "-?V"), "--help",
// "--usage", "--version" and every abbreviation that argp takes for one of
// them ("--hel", "--usa", "--vers") among the long options of `options`, a
// table that ends with argp's all-zero entry. An abbreviation that fits
// several options, or an argument given to one ("--help=x"), is argp's
// error instead.
bool IsArgpInformationRequest(const char* argument, const argp_option* options);

// When an argument of the command line is an information request, makes it
// the only argument (argc becomes 2) so that argp answers it alone, and
// returns true; else leaves the command line as it is.
bool KeepInformationRequestAlone(int& argc, char** argv, const argp_option* options);

}  // namespace tessaro_sensor_agent
