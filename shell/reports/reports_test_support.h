// What the reports tests share: gzip members read back through zlib, and coredump records written
// into a journal of the test's own by systemd's journal-remote program.
#pragma once

#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace reports::testing {

// The bytes of one whole gzip member; nothing for a damaged or unfinished one.
inline std::optional<std::string> ungzip(std::string_view member) {
  z_stream stream{};
  if (inflateInit2(&stream, 31) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.avail_in != 0) return std::nullopt;
  return out;
}

// One entry of the journal's export format; a value with a line feed goes in its binary form.
inline std::string exportEntry(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (value.find('\n') == std::string::npos) {
      out += name + "=" + value + "\n";
      continue;
    }
    out += name + "\n";
    uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    out += value + "\n";
  }
  return out + "\n";
}

// Writes the entries as the journal file "<folder>/remote.journal"; true when it is there.
inline bool writeJournal(const std::filesystem::path& folder, const std::string& exported) {
  std::filesystem::create_directories(folder);
  std::filesystem::path input = folder / "entries.export";
  std::ofstream(input, std::ios::binary) << exported;
  std::string command = "/usr/lib/systemd/systemd-journal-remote --output='" + (folder / "remote.journal").string() +
                        "' '" + input.string() + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  std::filesystem::remove(input);
  return status == 0 && std::filesystem::exists(folder / "remote.journal");
}

// A coredump record of `executable` in the form systemd-coredump logs it.
inline std::map<std::string, std::string> coredump(const std::string& executable, uint64_t micros,
                                                   const std::string& thread = "Velto") {
  return {
      {"__REALTIME_TIMESTAMP", std::to_string(micros)},
      {"__MONOTONIC_TIMESTAMP", std::to_string(micros / 1000)},
      {"_BOOT_ID", "0123456789abcdef0123456789abcdef"},
      {"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"},
      {"COREDUMP_UID", std::to_string(::getuid())},
      {"COREDUMP_EXE", executable},
      {"COREDUMP_COMM", thread},
      {"COREDUMP_SIGNAL", "6"},
      {"COREDUMP_SIGNAL_NAME", "SIGABRT"},
      {"COREDUMP_TIMESTAMP", std::to_string(micros - 500000)},
      {"MESSAGE", "Process 4242 (" + thread + ") of user 1000 dumped core.\n\n"
                  "Module " + executable + " with build-id 00AABBCCDDEEFF00112233445566778899aabbcc\n"
                  "Module /usr/lib/x86_64-linux-gnu/libc.so.6 with build-id 1122334455667788990011223344556677889900\n"
                  "Stack trace of thread 4242:\n"
                  "#0  0x00007f0a1b2c3d4e __pthread_kill_implementation (libc.so.6 + 0x8aebc)\n"
                  "#1  0x00007f0a1b2c3d50 raise (libc.so.6 + 0x3c9fc)\n"
                  "#2  0x000055d0e0a01234 n/a (" + executable.substr(executable.rfind('/') + 1) + " + 0x1234)\n"
                  "\n"
                  "Stack trace of thread 4243:\n"
                  "#0  0x00007f0a1b2c0000 poll (libc.so.6 + 0x10000)\n"
                  "ELF object binary architecture: AMD x86-64"},
  };
}

}  // namespace reports::testing
