// The options of qel's subcommands, as their Command classes (command.h) parse them
// with CLI11 and the files that carry them out read them.
#ifndef QEL_TOOLS_QEL_COMMANDS_H
#define QEL_TOOLS_QEL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qel::cli {

/// Options every subcommand shares.
struct common_options {
  std::string library;  ///< --library; empty: $QEL_LIBRARY, then the default places
};

struct digest_options {
  std::string algorithm = "sha256";
  std::vector<std::string> files;  ///< none: standard input
  bool check = false;              ///< files are checksum lists
  bool tag = false;                ///< BSD-style lines: "SHA256 (name) = hex"
  bool quiet = false;              ///< --check: no "OK" lines
  bool status = false;             ///< --check: no output at all, only the exit code
};

/// PBKDF2 iterations for a password when --iterations is not given: with the 32
/// bytes derived (two HMAC-SHA-1 chains) 2,000,000 HMAC-SHA-1 computations per guess.
constexpr uint32_t default_iterations = 1000000;

struct symmetric_options {
  bool encrypt = true;
  std::string algorithm;  ///< AES-256-CBC, AES-256-CFB or AES-256-ECB (encrypt only)
  std::string key_file;
  std::string password_file;     ///< the password is its first line
  int password_fd = -1;          ///< the password is the first line read from it
  bool password_prompt = false;  ///< ask on the terminal
  uint32_t iterations = 0;       ///< PBKDF2 count for encrypt; 0: default_iterations
  unsigned threads = 0;          ///< 0: one per processor, at most 8
  std::string seed_hex;          ///< empty: 16 random bytes (encrypt only)
  bool seed_given = false;
  std::string input, output;
};

struct pbkdf2_options {
  std::string salt_hex;
  uint32_t iterations = 0;
  uint32_t length = 0;
};

struct rsa_options {
  std::string action;  ///< keygen, pubout, encrypt, decrypt, pkcs8-to-pkcs1
  std::string key;     ///< keygen: private key out; pubout/decrypt/pkcs8-to-pkcs1: private key in; encrypt:
                       ///< public key in
  std::string public_out;  ///< keygen --pubout
  std::string format = "pem";
  bool traditional = false;  ///< keygen: PKCS #1 instead of PKCS #8
  std::string input, output;
};

struct disk_options {
  std::string action;  ///< encrypt, decrypt, info, boot-module
  std::string algorithm;
  std::string key_file;
  uint32_t sector_size = 512;
  uint32_t first_sector = 0;
  uint64_t resume = 0;         ///< in place: image sector to continue at
  std::string journal;         ///< in place: the journal file (empty: IMAGE.qel-journal)
  uint32_t chunk_sectors = 0;  ///< in place: sectors per journaled step (0: 8 MiB worth)
  bool multipass = false;
  bool in_place = false;
  bool quiet = false, progress = false;
  unsigned threads = 0;  ///< 0: one per processor, at most 8
  std::string image, output;
};

/// qel disk mount (built where libfuse 3 is found): the sector options of disk_options
/// and these.
struct disk_mount_options {
  std::string mount_point;
  bool foreground = false;
  bool read_only = false;
};
int run_disk_mount(const common_options& common, const disk_options& options,
                   const disk_mount_options& mount);
int run_disk_unmount(const std::string& mount_point);

struct integrity_options {
  std::string action;  ///< sign, verify
  std::string file;
  uint32_t mac_length = 32;
  std::vector<std::string> ranges;  ///< OFFSET:LENGTH
  bool force = false;               ///< sign: replace a valid trailer
  bool allow_unsigned = false;      ///< verify: exit 0 although bytes lie outside the signed ranges
};

struct bench_options {
  bool json = false;
  double seconds = 0.3;  ///< per measurement
};

}  // namespace qel::cli

#endif
