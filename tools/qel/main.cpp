// qel: the library's jobs from the command line. Every subcommand loads the shared
// library at run time and works through its exported function and public headers.
//
// Exit codes: 0 success, 1 the answer is "no" (does not verify, a self test
// failed), 2 bad usage, 3 input/output or library error.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "failure.h"
#include "file_io.h"

namespace {

using namespace qel::cli;

const std::vector<std::string> symmetric_algorithms = {"AES-256-CBC", "AES-256-CFB", "AES-256-ECB"};
const std::vector<std::string> disk_algorithms = {"AES-256-CBC", "RC5-12", "RC5-18", "ZVAES-256-CBC"};

void add_format(CLI::App* command, rsa_options& options) {
  command->add_option("--format", options.format, "key file encoding")
      ->check(CLI::IsMember({"pem", "der"}))
      ->capture_default_str();
}

}  // namespace

int main(int argc, char** argv) {
  install_interrupt_cleanup();

  CLI::App app{
      "qel: digests, encryption, RSA keys, disk images and module stamps with the QelDynamicCrypto "
      "library"};
  app.name("qel");
  app.set_version_flag("--version", "qel " QEL_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  common_options common;
  app.add_option("--library", common.library,
                 "the shared library to load (default: $QEL_LIBRARY, else the one installed beside qel)");

  auto* selftest = app.add_subcommand("selftest", "run the library's self tests and report its state");

  digest_options digest;
  auto* digest_cmd = app.add_subcommand("digest", "print or check SHA-256/SHA-1 digests (sha256sum format)");
  digest_cmd->add_option("-a,--algorithm", digest.algorithm, "digest algorithm")
      ->check(CLI::IsMember({"sha256", "sha1"}))
      ->capture_default_str();
  digest_cmd->add_flag("-c,--check", digest.check, "read digests from the FILEs and check them");
  digest_cmd->add_flag("--tag", digest.tag, "write BSD-style lines: SHA256 (FILE) = DIGEST");
  digest_cmd->add_flag("--quiet", digest.quiet, "with --check: print no OK for each file that matches");
  digest_cmd->add_flag("--status", digest.status, "with --check: print nothing; the exit code tells");
  digest_cmd->add_option("FILE", digest.files, "files to digest ('-' or none: standard input)");

  symmetric_options symmetric;
  auto* encrypt_cmd = app.add_subcommand("encrypt", "encrypt a file with AES-256 into a qel file");
  auto* decrypt_cmd = app.add_subcommand("decrypt", "decrypt a qel file");
  for (auto* command : {encrypt_cmd, decrypt_cmd}) {
    auto* algorithm = command->add_option("-a,--algorithm", symmetric.algorithm, "cipher")
                          ->check(CLI::IsMember(symmetric_algorithms));
    if (command == encrypt_cmd) {
      algorithm->required();
      command->add_option("--seed-hex", symmetric.seed_hex,
                          "write a version 1 file (whole file in memory, at most 2 GiB) with this IV "
                          "seed, up to 256 bytes in hexadecimal");
    }
    command->add_option("--key-file", symmetric.key_file, "file holding the 32-byte key");
    command->add_flag("-p,--password", symmetric.password_prompt,
                      command == encrypt_cmd ? "ask for a password on the terminal (twice), without echo"
                                             : "ask for the password on the terminal, without echo (the "
                                               "default for a password-protected file)");
    command->add_option("--password-file", symmetric.password_file, "the password is this file's first line");
    command
        ->add_option("--password-fd", symmetric.password_fd,
                     "the password is the first line read from this open file descriptor")
        ->check(CLI::Range(0, 1 << 20));
    if (command == encrypt_cmd) {
      command
          ->add_option("--iterations", symmetric.iterations,
                       "PBKDF2 iterations for the password (default 1000000)")
          ->check(CLI::Range(1u, 100000000u));
    }
    command
        ->add_option("--threads", symmetric.threads, "worker threads (default: one per processor, at most 8)")
        ->check(CLI::Range(1u, 32u));
    command->add_option("IN", symmetric.input, "input file ('-': standard input)")->required();
    command->add_option("OUT", symmetric.output, "output file ('-': standard output)")->required();
  }

  pbkdf2_options pbkdf2;
  auto* pbkdf2_cmd = app.add_subcommand(
      "pbkdf2",
      "derive a key from a password with PBKDF2-HMAC-SHA1 (password from the terminal without echo, "
      "else one line of standard input)");
  pbkdf2_cmd->add_option("--salt-hex", pbkdf2.salt_hex, "salt in hexadecimal")->required();
  pbkdf2_cmd->add_option("--iterations", pbkdf2.iterations, "iteration count")
      ->required()
      ->check(CLI::Range(1u, 100000000u));
  pbkdf2_cmd->add_option("--length", pbkdf2.length, "bytes to derive")
      ->required()
      ->check(CLI::Range(1u, 65536u));

  rsa_options rsa;
  auto* rsa_cmd = app.add_subcommand("rsa", "RSA-2048 keys and block-wise RSA encryption");
  rsa_cmd->require_subcommand(1);
  auto* keygen = rsa_cmd->add_subcommand("keygen", "generate a key pair");
  keygen->add_option("--out", rsa.key, "private key file (PKCS #8, mode 0600)")->required();
  keygen->add_option("--pubout", rsa.public_out, "also write the public key (SubjectPublicKeyInfo)");
  keygen->add_flag("--traditional", rsa.traditional, "write the private key as PKCS #1 RSAPrivateKey");
  add_format(keygen, rsa);
  auto* pubout = rsa_cmd->add_subcommand("pubout", "write the public key of a private key");
  pubout->add_option("--in", rsa.key, "private key file (PEM or DER, PKCS #8 or PKCS #1)")->required();
  pubout->add_option("--out", rsa.output, "public key file ('-': standard output)")->capture_default_str();
  rsa.output = "-";
  add_format(pubout, rsa);
  auto* rsa_encrypt =
      rsa_cmd->add_subcommand("encrypt", "encrypt a file with RSA PKCS #1 v1.5, block by block");
  rsa_encrypt->add_option("--pubin", rsa.key, "public key file (PEM or DER)")->required();
  auto* rsa_decrypt = rsa_cmd->add_subcommand("decrypt", "decrypt a file made by rsa encrypt");
  rsa_decrypt->add_option("--inkey", rsa.key, "private key file (PEM or DER)")->required();
  for (auto* command : {rsa_encrypt, rsa_decrypt}) {
    command->add_option("IN", rsa.input, "input file ('-': standard input)")->required();
    command->add_option("OUT", rsa.output, "output file ('-': standard output)")->required();
  }
  auto* convert = rsa_cmd->add_subcommand("pkcs8-to-pkcs1", "convert a PKCS #8 private key to PKCS #1");
  convert->add_option("IN", rsa.input, "PKCS #8 private key (PEM or DER, '-': standard input)")->required();
  convert->add_option("OUT", rsa.output, "PKCS #1 RSAPrivateKey file (mode 0600)")->required();
  add_format(convert, rsa);

  disk_options disk;
  auto* disk_cmd = app.add_subcommand("disk", "disk images sector by sector, the algorithm catalogue");
  disk_cmd->require_subcommand(1);
  auto* disk_encrypt = disk_cmd->add_subcommand("encrypt", "encrypt a disk image");
  auto* disk_decrypt = disk_cmd->add_subcommand("decrypt", "decrypt a disk image");
  std::vector<CLI::App*> sector_commands = {disk_encrypt, disk_decrypt};
#ifdef QEL_HAVE_FUSE
  disk_mount_options mount;
  auto* disk_mount = disk_cmd->add_subcommand(
      "mount", "show IMAGE decrypted as DIR/disk (FUSE; unmount with qel disk unmount or fusermount3 -u)");
  auto* disk_unmount = disk_cmd->add_subcommand("unmount", "unmount a qel disk mount and wait for its image");
  sector_commands.push_back(disk_mount);
#endif
  for (auto* command : sector_commands) {
    command->add_option("--alg", disk.algorithm, "sector cipher")
        ->required()
        ->check(CLI::IsMember(disk_algorithms));
    command->add_option("--key-file", disk.key_file, "file holding the key")->required();
    command->add_option("--sector-size", disk.sector_size, "bytes per sector")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1u << 20));
    command->add_option("--first-sector", disk.first_sector, "number of the image's first sector (its IV)")
        ->capture_default_str();
    command->add_flag("--multipass", disk.multipass,
                      "transform each sector with the multi-pass construction");
    if (command != disk_encrypt && command != disk_decrypt) {
      continue;
    }
    command->add_flag("--in-place", disk.in_place,
                      "transform IMAGE itself, journaled: after an interruption or a crash, rerun the same "
                      "command to finish");
    command->add_option("--journal", disk.journal,
                        "with --in-place: the journal file (default: IMAGE.qel-journal; required for a "
                        "block device)");
    command
        ->add_option("--chunk-sectors", disk.chunk_sectors,
                     "with --in-place: sectors rewritten per journaled step (default: 8 MiB worth)")
        ->check(CLI::Range(1u, 1u << 21));
    command->add_option("--resume", disk.resume,
                        "with --in-place and no journal: start at this sector (runs of older qel versions)");
    command->add_flag("-q,--quiet", disk.quiet, "no progress bar");
    command->add_flag("--progress", disk.progress, "a progress bar even when standard error is no terminal");
    command->add_option("--threads", disk.threads, "worker threads (default: one per processor, at most 8)")
        ->check(CLI::Range(1u, 32u));
    command->add_option("IMAGE", disk.image, "the disk image")->required();
    command->add_option("OUT", disk.output, "the transformed image (written whole, then renamed into place)");
  }
#ifdef QEL_HAVE_FUSE
  disk_mount->add_flag("-f,--foreground", mount.foreground,
                       "serve in the foreground (default: in the background)");
  disk_mount->add_flag("--read-only", mount.read_only, "refuse writes; the image is opened read-only");
  disk_mount
      ->add_option("--threads", disk.threads,
                   "requests served at once (default: one per processor, at least 2, at most 16)")
      ->check(CLI::Range(1u, 64u));
  disk_mount->add_option("IMAGE", disk.image, "the encrypted disk image")->required();
  disk_mount->add_option("DIR", mount.mount_point, "an empty directory to mount on")->required();
  disk_unmount->add_option("DIR", mount.mount_point, "the mount point")->required();
#endif
  auto* disk_info = disk_cmd->add_subcommand("info", "list the disk algorithms");
  auto* boot_module =
      disk_cmd->add_subcommand("boot-module", "write an algorithm's pre-boot module, stamped");
  boot_module->add_option("--alg", disk.algorithm, "sector cipher")
      ->required()
      ->check(CLI::IsMember(disk_algorithms));
  boot_module->add_option("OUT", disk.output, "module file")->required();

  integrity_options integrity;
  auto* integrity_cmd =
      app.add_subcommand("integrity", "stamp module files with an integrity trailer, verify them");
  integrity_cmd->require_subcommand(1);
  auto* sign = integrity_cmd->add_subcommand("sign", "append an integrity trailer (HMAC-SHA-256) to FILE");
  sign->add_option("--mac-length", integrity.mac_length,
                   "MAC bytes in the trailer (HMAC-SHA-256: at most 32)")
      ->capture_default_str()
      ->check(CLI::Range(1u, 32u));
  sign->add_option("--range", integrity.ranges,
                   "OFFSET:LENGTH to cover (decimal or 0x hexadecimal, up to 20; default: the whole file)");
  sign->add_flag("--force", integrity.force,
                 "replace the trailer of a file that already carries a valid one");
  sign->add_option("FILE", integrity.file, "module file")->required();
  auto* verify = integrity_cmd->add_subcommand("verify", "verify FILE's integrity trailer with the library");
  verify->add_flag("--allow-unsigned-bytes", integrity.allow_unsigned,
                   "answer verified (exit 0) also when bytes lie outside the signed ranges");
  verify->add_option("FILE", integrity.file, "module file")->required();

  bench_options bench;
  auto* bench_cmd = app.add_subcommand("bench", "time the sector engine and the services next to OpenSSL");
  bench_cmd->add_flag("--json", bench.json, "machine-readable output");
  bench_cmd->add_option("--seconds", bench.seconds, "time per measurement")
      ->capture_default_str()
      ->check(CLI::Range(0.01, 60.0));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qel: %s (see --help)\n", e.what());
    return exit_usage;
  }

  try {
    if (*selftest) {
      return run_selftest(common);
    }
    if (*digest_cmd) {
      return run_digest(common, digest);
    }
    if (*encrypt_cmd || *decrypt_cmd) {
      symmetric.encrypt = encrypt_cmd->parsed();
      symmetric.seed_given = encrypt_cmd->count("--seed-hex") > 0;
      return run_symmetric(common, symmetric);
    }
    if (*pbkdf2_cmd) {
      return run_pbkdf2(common, pbkdf2);
    }
    if (*rsa_cmd) {
      for (auto* command : {keygen, pubout, rsa_encrypt, rsa_decrypt, convert}) {
        if (*command) {
          rsa.action = command->get_name();
        }
      }
      return run_rsa(common, rsa);
    }
    if (*disk_cmd) {
#ifdef QEL_HAVE_FUSE
      if (*disk_mount) {
        return run_disk_mount(common, disk, mount);
      }
      if (*disk_unmount) {
        return run_disk_unmount(mount.mount_point);
      }
#endif
      for (auto* command : {disk_encrypt, disk_decrypt, disk_info, boot_module}) {
        if (*command) {
          disk.action = command->get_name();
        }
      }
      return run_disk(common, disk);
    }
    if (*integrity_cmd) {
      integrity.action = *sign ? "sign" : "verify";
      return run_integrity(common, integrity);
    }
    if (*bench_cmd) {
      return run_bench(common, bench);
    }
  } catch (const failure& f) {
    std::fprintf(stderr, "qel: %s\n", f.what());
    return f.code();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qel: out of memory\n");
    return exit_failure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel: %s\n", e.what());
    return exit_failure;
  }
  return exit_usage;
}
