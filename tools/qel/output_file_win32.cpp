// The output files of file_io.h and the interrupt handling on Windows. The
// temporary file has a hidden name beside the target and is marked for deletion
// from the moment it exists (its delete disposition set): however the process ends
// before commit(), by Ctrl-C, TerminateProcess or a crash, the system removes it
// when its last handle goes, and nobody else may open it meanwhile (no sharing).
// commit() flushes it, clears the mark, closes it and moves it over the target with
// MoveFileExW (replacing, written through before it returns).
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <errno.h>
#include <io.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "file_io.h"
#include "os_calls.h"
#include "utf8_win32.h"

namespace qel::cli {
namespace {

std::atomic<int> deferring{0};
std::atomic<int> deferred_signal{0};

// Runs on a thread of its own when Ctrl-C or Ctrl-Break arrives: while interrupts
// are deferred it only records the interrupt; otherwise the process ends as by
// default (its temporary files go with their handles).
BOOL WINAPI on_console_interrupt(DWORD event) {
  if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && deferring.load() != 0) {
    deferred_signal.store(SIGINT);
    return TRUE;
  }
  return FALSE;
}

bool set_delete_mark(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool clear_hidden(HANDLE h) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return false;
  }
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
  if (info.FileAttributes == 0) {
    info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// The security descriptor of a private file (a key, a decrypted image), as mode
// 0600 is on POSIX systems: a protected access list that lets the current user
// alone in, whatever the folder would hand down. Null where it cannot be made.
class owner_only {
 public:
  owner_only() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return;
    }
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD n = 0;
    wchar_t* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                           nullptr);
      LocalFree(sid);
    }
    CloseHandle(token);
  }
  ~owner_only() { LocalFree(descriptor_); }
  owner_only(const owner_only&) = delete;
  owner_only& operator=(const owner_only&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

void fail_system(const std::string& what, const std::string& path) {
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      errno = ENOENT;
      break;
    default:
      errno = EIO;
  }
  fail_errno(what, path);
}

}  // namespace

void install_interrupt_cleanup() {
  SetConsoleCtrlHandler(on_console_interrupt, TRUE);
  // Bytes in, bytes out: no CR LF translation on the standard streams.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

void defer_interrupts(bool deferred) { deferring.store(deferred ? 1 : 0); }

int interrupt_signal() { return deferred_signal.load(); }

void end_by_signal(int signal_number) {
  deferring.store(0);
  std::fflush(nullptr);
  std::_Exit(128 + signal_number);
}

output_file::output_file(const std::string& path, bool private_file) : path_(path), private_(private_file) {
  if (path == "-") {
    to_stdout_ = true;
    fd_ = 1;
    return;
  }
  if (os::is_directory(path)) {
    fail(path + " is a directory");
  }
  const std::string folder = os::folder_of(path);
  const std::string base = "." + os::file_name_of(path) + ".qel-";
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A private file is made with its access list: it never exists without it, and
  // MoveFileExW keeps it.
  const owner_only owner;
  SECURITY_ATTRIBUTES private_attributes{sizeof private_attributes, owner.get(), FALSE};
  if (private_ && owner.get() == nullptr) {
    fail_system("cannot make an access list for", path);
  }
  uint64_t state =
      GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 32) ^ reinterpret_cast<uintptr_t>(this);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      name += letters[(state >> 33) % 62];
    }
    const std::string candidate = os::join(folder, name);
    // No sharing: nobody else opens the partial contents while it is written.
    HANDLE h = CreateFileW(utf16(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
        continue;
      }
      fail_system("cannot create a file in the folder of", path);
    }
    // Without the mark (a file system that has none) the name is removed by the
    // destructor, as on POSIX systems without unnamed files.
    if (!set_delete_mark(h, true)) {
      slot_ = 0;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd_ < 0) {
      CloseHandle(h);
      DeleteFileW(utf16(candidate).c_str());
      errno = EMFILE;
      fail_errno("cannot create a file in the folder of", path);
    }
    temporary_ = candidate;
    return;
  }
  errno = EEXIST;
  fail_errno("cannot create a file in the folder of", path);
}

output_file::~output_file() {
  if (!to_stdout_ && fd_ >= 0) {
    ::_close(fd_);  // marked: the system removes the file with its last handle
    if (slot_ == 0) {
      DeleteFileW(utf16(temporary_).c_str());
    }
  }
}

// Windows files carry no POSIX mode: a private file's access list was given when it
// was made; any other has what its folder hands down.
void output_file::finish(bool) {
  if (to_stdout_) {
    return;
  }
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (!FlushFileBuffers(h) || !clear_hidden(h) || (slot_ != 0 && !set_delete_mark(h, false))) {
    fail_system("cannot write", path_);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) {
    fail_errno("cannot write", path_);
  }
  if (!MoveFileExW(utf16(temporary_).c_str(), utf16(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(utf16(temporary_).c_str());
    SetLastError(error);
    fail_system("cannot create", path_);
  }
  temporary_.clear();
}

bool output_file::link_unnamed() { return false; }

}  // namespace qel::cli
