// The application's configuration: found beside the archive or copied out of it, published in the
// shared blocks for the managed side, and read for its private probing directories.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SharedBlock;

// The configuration file handed to the runtime, or empty.
extern std::string AppConfigPath;
// The bytes published in the content block and their number.
extern std::unique_ptr<unsigned char[]> AppConfigContent;
extern std::uint32_t AppConfigLength;
// True once AppConfigPath names a temporary copy that teardown deletes.
extern bool AppConfigIsTemporary;
// The private probing directories, in the order privatePath names them.
extern std::vector<std::string> PrivatePaths;
// The two published blocks (name block, content block); closed by teardown.
extern SharedBlock* AppConfigNameBlock;
extern SharedBlock* AppConfigContentBlock;

// Returns 0 to go on, else the result of the error report (1).
int ProcessAppConfig();

// Appends the pieces of `text` between occurrences of `delimiter` ("," when empty) to `list`.
void SplitList(const std::string& text, const std::string& delimiter,
               std::vector<std::string>& list, bool keepEmpty, bool trim);

// Teardown's share: closes the name block then the content block, frees the content, deletes the
// temporary copy if it still exists. Safe to call any number of times.
void ReleaseAppConfig();
