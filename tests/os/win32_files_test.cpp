// On Windows a file is opened for the integrity check only when the system calls it
// a disk file that is no directory.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os/files.h"
#include "support/scratch_dir.h"

namespace {

std::FILE* open_wide(const std::filesystem::path& path) {
  const std::u16string wide = path.u16string();
  return qel::os::open_regular_file(wide.c_str(), nullptr);
}

TEST(Win32Files, OnlyDiskFilesThatAreNoDirectoryOpen) {
  const std::filesystem::path dir = qel::test::make_scratch_directory("qel-os-files-");
  // A name outside the ANSI code page reaches the file through the UTF-16 path.
  const std::filesystem::path file = dir / L"\u0416\u00e9.bin";
  std::FILE* out = _wfopen(file.c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  std::fputs("abc", out);
  std::fclose(out);
  std::FILE* in = open_wide(file);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(std::fgetc(in), 'a');
  std::fclose(in);

  const wchar_t* pipe_name = L"\\\\.\\pipe\\qel-os-files-test";
  HANDLE pipe = CreateNamedPipeW(pipe_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // Each of these opens with CreateFile; the type refuses it.
  for (const std::filesystem::path& refused :
       {std::filesystem::path(L"NUL"), std::filesystem::path(pipe_name)}) {
    SCOPED_TRACE(refused.string());
    EXPECT_EQ(open_wide(refused), nullptr);
  }
  EXPECT_EQ(open_wide(dir), nullptr);
  EXPECT_EQ(qel::os::open_regular_file("NUL"), nullptr);
  EXPECT_EQ(qel::os::open_regular_file(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(qel::os::open_regular_file(static_cast<const char16_t*>(nullptr), nullptr), nullptr);
  CloseHandle(pipe);
  std::filesystem::remove_all(dir);
}

}  // namespace

#endif
