// The built-in defaults natively: the same files that Windows embeds as
// resources, compiled in from a source generated at build time.
#include "platform/resources.h"

// Generated from resources/Strings.txt and resources/ServFile.txt
// (cmake/embed_defaults.cmake).
extern const char embeddedStrings[];
extern const int embeddedStringsSize;
extern const char embeddedServers[];
extern const int embeddedServersSize;

bool defaultResource(int id, const char** data, int* size) {
    switch (id) {
        case DefaultStringsResource:
            *data = embeddedStrings;
            *size = embeddedStringsSize;
            return true;
        case DefaultServersResource:
            *data = embeddedServers;
            *size = embeddedServersSize;
            return true;
    }
    return false;
}
