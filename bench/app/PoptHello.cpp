// The start-up baseline: a program that links popt only and parses the same command
// line as an Orvane application (the eleven standard options), then prints a version.
#include <popt.h>

#include <cstdio>

// Performs one full popt parse over a table of options, from context creation through the default
// configuration to the last option, and notes only whether the version was requested. The text is
// printed after the loop, so an error anywhere on the line suppresses it and yields exit status 1.
int main(int argc, char** argv) {
  char* tag = nullptr;
  char* stateFile = nullptr;
  int flag = 0;
  // Each entry's nonzero value makes poptGetNextOpt return it, so the options can share one flag
  // variable and still be told apart.
  const struct poptOption options[] = {{"tag", 't', POPT_ARG_STRING, &tag, 1, "", ""},
                                       {"state-file", 'f', POPT_ARG_STRING, &stateFile, 2, "", ""},
                                       {"verbose", 'v', POPT_ARG_NONE, &flag, 3, "", ""},
                                       {"debug", 'd', POPT_ARG_NONE, &flag, 4, "", ""},
                                       {"graphical", 0, POPT_ARG_NONE, &flag, 5, "", ""},
                                       {"nograph", 0, POPT_ARG_NONE, &flag, 6, "", ""},
                                       {"batch", 0, POPT_ARG_NONE, &flag, 7, "", ""},
                                       {"version", 0, POPT_ARG_NONE, &flag, 8, "", ""},
                                       {"help", 'h', POPT_ARG_NONE, &flag, 9, "", ""},
                                       {"show-tests", 0, POPT_ARG_NONE, &flag, 10, "", ""},
                                       {"self-check", 0, POPT_ARG_NONE, &flag, 11, "", ""},
                                       POPT_TABLEEND};
  poptContext context = poptGetContext(argv[0], argc, const_cast<const char**>(argv), options,
                                       POPT_CONTEXT_KEEP_FIRST);
  poptReadDefaultConfig(context, 0);
  int version = 0;
  int rc = 0;
  while ((rc = poptGetNextOpt(context)) > 0)
    if (rc == 8) version = 1;
  // The loop ends with -1 when the options run out and a lower value on error: "--version" yields
  // 8, then -1, hence status 0.
  const int status = rc < -1 ? 1 : 0;
  if (status == 0 && version) std::printf("popt-hello 1.0.0\n");
  poptFreeContext(context);
  return status;
}
