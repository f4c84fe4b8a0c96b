// Reading a configuration source into entries: lines and their kinds, values,
// multi-line values and imports. Nothing is applied here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "config/entry_list.h"
#include "config/url_fetch.h"
#include "options/option_set.h"

namespace fernhollow::config {

struct ReadHooks {
  // Read at the moment a source cannot be opened or fetched; false without an option.
  options::BoolOption allowMissingConfig;
  Report report;  // every message
  Fetch fetch;    // a URL's body, or none after writing its own message
};

// How far one read may go. The product reads with these values; tests and the fuzzer
// pass small ones so that they can reach them.
struct ReadLimits {
  // Bytes of text that one read may hold, all its sources together: every byte of
  // their lines, line feeds included, and the name of every import. A read of an
  // endless body, an endless line or /dev/zero stops at it; what a read holds in
  // memory stays a small multiple of it.
  std::size_t maxText = std::size_t{64} << 20;
  // Levels of #import below the source that the read starts from. An endless chain of
  // distinct sources (a server answering every path with another import) ends here
  // instead of going on until the stack or the memory runs out.
  int maxImportDepth = 64;
  // Time that one read may take, all its sources together, from its start to the end of
  // its last source. A server that sends a byte now and then (each gap under the fetch's
  // own limit without data), or a FIFO, pipe or terminal whose writer stays idle, holds
  // a read no longer than this. Every wait of a fetch used nearly to the full, 30 s to
  // connect and 60 s for the first byte, still fits in it.
  std::chrono::milliseconds maxTime = std::chrono::seconds(120);
};

struct ReadResult {
  bool ok = false;
  EntryList entries;  // those of the imports in place of their lines
};

// Reads source and, recursively, everything it imports. The first error ends the
// whole read; a source that cannot be opened adds nothing while allowMissingConfig is
// true. A fetched body whose transfer fails part-way counts as a URL that could not be
// fetched: whatever its lines had added is taken back. Messages are written as they
// arise, also while a fetched body still arrives. An import that would go deeper than
// limits.maxImportDepth fails the read, and so does text beyond limits.maxText; the
// reading nests no deeper than the one on the stack, and no line grows past the other.
// A read still going on limits.maxTime after its start fails, whatever
// allowMissingConfig says: its fetches are given that deadline, and local files are
// opened without waiting and waited for only until then.
ReadResult readEntries(const std::string& source, const ReadHooks& hooks,
                       const ReadLimits& limits = {});

}  // namespace fernhollow::config
