// One gateway per state folder (its spool and the ids of the writes it took): a lock the system
// takes away with the process that held it, so that a kill -9 leaves no folder locked.
#pragma once

#include <stdexcept>
#include <string>

namespace korvelgw {

class FolderInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class FolderLock {
  public:
    // Creates the folder if needed and locks it. Throws FolderInUse naming the folder and the
    // process that holds it, or std::runtime_error when the folder cannot be made or opened.
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd = -1;
};

}  // namespace korvelgw
