// Reads a zip archive back with libzip, as a peer that unpacks the uploads would: for the tests of the
// zip component and of the uploads that send its archives. Programs that include it link libzip.
#pragma once

#include <zip.h>

#include <map>
#include <string>

namespace tarvo::test {

// Every entry of the archive read with the password (null: none): name -> bytes, or "<error N>" for an
// entry that does not open; {"<archive>": "<error N>"} when the archive does not.
inline std::map<std::string, std::string> ReadZip(const std::string& posix, const char* password) {
  int error = 0;
  zip_t* zip = zip_open(posix.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {{"<archive>", "<error " + std::to_string(error) + ">"}};
  if (password) zip_set_default_password(zip, password);
  std::map<std::string, std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    std::string name = zip_get_name(zip, i, 0);
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    if (file == nullptr) {
      entries[name] = "<error " + std::to_string(zip_error_code_zip(zip_get_error(zip))) + ">";
      continue;
    }
    std::string bytes;
    char chunk[4096];
    zip_int64_t got;
    while ((got = zip_fread(file, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
    entries[name] = got < 0 ? "<error read>" : bytes;
    zip_fclose(file);
  }
  zip_close(zip);
  return entries;
}

}  // namespace tarvo::test
