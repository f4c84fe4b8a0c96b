// The configuration step, the first act of main.
#pragma once

namespace fernhollow::config {

// Registers allowUnknownFlags, allowMissingConfig, config, configUpdateInterval, dumpflags.
void registerConfigurationOptions();

// Parses the command line (errors and help: message and usage text on standard error,
// status 2), reads and applies the configuration file (failure: status 1), writes the
// dump when dumpflags is set (status 0), starts the re-reading and hands on. Runs once
// per process.
void runConfigurationStep(int argc, char** argv);

}  // namespace fernhollow::config
