// The defaults built into the program: the strings file and the server list
// that are written out when the user has none.
#pragma once

inline constexpr int DefaultStringsResource = 8888;  // type and name 8888: "Strings.txt"
inline constexpr int DefaultServersResource = 8889;  // type and name 8889: "ServFile.txt"

// The bytes of built-in default id (type and name both id). They stay valid
// for the life of the process. False when the program has no such default.
bool defaultResource(int id, const char** data, int* size);
