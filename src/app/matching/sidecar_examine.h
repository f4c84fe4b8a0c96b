// Examining sidecar paths, following symbolic links.
//
// JPEGs of one folder come one after the other, so their sidecars can be examined
// relative to the folder, opened once: one lookup per sidecar instead of one per element
// of its path, which on a network share is most of the time spent. That is only done
// where it gives the answer the whole path would: for a folder reached without any
// symbolic link (those count against the system's limit of links per examination) and
// for paths short enough to be examined whole.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::app {

// 0 when the path could be examined, otherwise the errno.
int examineSidecar(const std::string& sidecar);

// The same for `name` in the open folder dirFd, reached without a symbolic link.
int examineSidecarRelative(int dirFd, const char* name);

// Whether the open folder fd is the one `path` (clean, relative to workingDirectory or
// absolute) names without passing a symbolic link: then what lies in it is examined
// relative to it as it would be by its whole path.
bool folderReachedAsWritten(int fd, const std::string& path, const std::string& workingDirectory);

// The folder of the last sidecar examined through it; belongs to one thread.
struct SidecarFolder {
  std::string workingDirectory;  // what relative folders are relative to; empty: unknown
  std::string path;              // the folder part of the last sidecar path
  int fd = -1;                   // opened for examinations only; -1: examine by path
  bool tried = false;
};

// The same outcome as examineSidecar(sidecar).
int examineSidecarIn(SidecarFolder& folder, const std::string& sidecar);

void closeSidecarFolder(SidecarFolder& folder);

// The working directory as the system names it, or empty.
std::string currentWorkingDirectory();

}  // namespace fernhollow::app
