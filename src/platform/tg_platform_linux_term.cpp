// Linux platform layer: terminal facts (locale codeset, standard output a
// terminal, TERM and NO_COLOR).
#include "tg_platform_term.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

namespace {

// "UTF-8" or "utf8" in any case.
bool names_utf8(const char *codeset, size_t length)
{
    char folded[8];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = codeset[i];
        if (c == '-' || c == '_')
            continue;
        if (n == sizeof folded - 1)
            return false;
        folded[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    folded[n] = '\0';
    return std::strcmp(folded, "utf8") == 0;
}

// The locale name the C library would use for LC_CTYPE.
const char *ctype_locale_name()
{
    const char *vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *v : vars) {
        const char *value = std::getenv(v);
        if (value != nullptr && value[0] != '\0')
            return value;
    }
    return "";
}

} // namespace

int tg_platform_term_locale_utf8()
{
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        const char *codeset = nl_langinfo_l(CODESET, loc);
        const int utf8 = codeset != nullptr && names_utf8(codeset, std::strlen(codeset)) ? 1 : 0;
        freelocale(loc);
        return utf8;
    }
    // Not installed: "language_TERRITORY.codeset@modifier" names the codeset.
    const char *name = ctype_locale_name();
    const char *dot = std::strchr(name, '.');
    if (dot == nullptr)
        return 0;
    const char *at = std::strchr(dot, '@');
    const size_t length = at != nullptr ? static_cast<size_t>(at - dot - 1) : std::strlen(dot + 1);
    return names_utf8(dot + 1, length) ? 1 : 0;
}

int tg_platform_term_output_is_terminal() { return isatty(STDOUT_FILENO) == 1 ? 1 : 0; }

int tg_platform_term_error_is_terminal() { return isatty(STDERR_FILENO) == 1 ? 1 : 0; }

int tg_platform_term_dumb()
{
    const char *term = std::getenv("TERM");
    return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0 ? 1 : 0;
}

int tg_platform_term_no_color()
{
    const char *value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0' ? 1 : 0;
}
