// Keeping the options current while the program runs: re-reads on the hang-up signal
// and every `configUpdateInterval`.
#pragma once

namespace fernhollow::options {

// Called once, at the end of the configuration step; returns at once.
void startConfigurationRereading();

}  // namespace fernhollow::options
