#!/usr/bin/python3
# Writes host/kernel/reserved_names.cpp: the names an XPM's array must not
# take, so that the file compiles after the standard headers in C and C++.
# They are the keywords of both languages, the names the C and C++
# standards give the headers <stdio.h> <stdlib.h> <string.h> <errno.h>
# <stdbool.h> (and <cstdio> <cstdlib> <cstring> <cerrno>), and what the
# compilers here find in them and in <unistd.h>, which POSIX hosts include
# beside them: every macro, and every other identifier that an array of
# that name fails to compile beside (gcc and g++ -m32 with glibc, the
# mingw-w64 compilers with their headers, -Wall -Werror). Names that begin
# with an underscore are left out: the array names never do.
#
#   python3 host/kernel/gen_reserved_names.py [OUTPUT]
import os
import re
import shutil
import subprocess
import sys
import tempfile

C_KEYWORDS = """auto break case char const continue default do double else enum extern
float for goto if inline int long register restrict return short signed sizeof static
struct switch typedef union unsigned void volatile while alignas alignof bool constexpr
false nullptr static_assert thread_local true typeof typeof_unqual fortran asm""".split()

CXX_KEYWORDS = """alignas alignof and and_eq asm auto bitand bitor bool break case catch
char char8_t char16_t char32_t class compl concept const consteval constexpr constinit
const_cast continue co_await co_return co_yield decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int
long mutable namespace new noexcept not not_eq nullptr operator or or_eq private
protected public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true try
typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
xor_eq final override import module atomic_cancel atomic_commit atomic_noexcept
synchronized reflexpr transaction_safe transaction_safe_dynamic main std posix""".split()

# The standards' own names for the headers (C17, C23, Annex K; C++17's
# <cstddef>, which <cstdlib> brings), whatever a library declares.
STANDARD = """size_t FILE fpos_t NULL BUFSIZ EOF FOPEN_MAX FILENAME_MAX L_tmpnam SEEK_CUR
SEEK_END SEEK_SET TMP_MAX stderr stdin stdout remove rename tmpfile tmpnam fclose fflush
fopen freopen setbuf setvbuf fprintf fscanf printf scanf snprintf sprintf sscanf vfprintf
vfscanf vprintf vscanf vsnprintf vsprintf vsscanf fgetc fgets fputc fputs getc getchar gets
putc putchar puts ungetc fread fwrite fgetpos fseek fsetpos ftell rewind clearerr feof ferror
perror L_tmpnam_s TMP_MAX_S errno_t rsize_t RSIZE_MAX tmpfile_s tmpnam_s fopen_s freopen_s
fprintf_s fscanf_s printf_s scanf_s snprintf_s sprintf_s sscanf_s vfprintf_s vfscanf_s
vprintf_s vscanf_s vsnprintf_s vsprintf_s vsscanf_s gets_s
wchar_t div_t ldiv_t lldiv_t EXIT_FAILURE EXIT_SUCCESS RAND_MAX MB_CUR_MAX atof atoi atol
atoll strtod strtof strtold strtol strtoll strtoul strtoull rand srand aligned_alloc calloc
free malloc realloc abort atexit at_quick_exit exit getenv quick_exit system bsearch qsort
abs labs llabs div ldiv lldiv mblen mbtowc wctomb mbstowcs wcstombs strfromd strfromf
strfroml free_sized free_aligned_sized memalignment strtod32 strtod64 strtod128 strfromd32
strfromd64 strfromd128 call_once once_flag ONCE_FLAG_INIT constraint_handler_t
set_constraint_handler_s abort_handler_s ignore_handler_s getenv_s bsearch_s qsort_s
wctomb_s mbstowcs_s wcstombs_s
memcpy memccpy memmove strcpy strncpy strdup strndup strcat strncat memcmp strcmp strcoll
strncmp strxfrm memchr strchr strcspn strpbrk strrchr strspn strstr strtok memset
memset_explicit strerror strlen memcpy_s memmove_s strcpy_s strncpy_s strcat_s strncat_s
strtok_s memset_s strerror_s strerrorlen_s strnlen_s
errno EDOM EILSEQ ERANGE bool true false
ptrdiff_t max_align_t nullptr_t offsetof byte""".split()

C_HEADERS = ["stdio.h", "stdlib.h", "string.h", "errno.h", "stdbool.h", "unistd.h"]
CXX_HEADERS = ["cstdio", "cstdlib", "cstring", "cerrno", "unistd.h"]

# (compiler, language, arguments); a compiler that is missing is skipped.
COMPILERS = [
    ("gcc", "c", ["-m32"]),
    ("g++", "c++", ["-m32"]),
    ("i686-w64-mingw32-gcc", "c", []),
    ("i686-w64-mingw32-g++", "c++", []),
]

IDENTIFIER = re.compile(r"\b[A-Za-z][A-Za-z0-9_]*\b")


def run(cmd, text):
    return subprocess.run(cmd, input=text, capture_output=True, text=True)


def prelude(language):
    headers = C_HEADERS if language == "c" else CXX_HEADERS
    return "".join("#include <%s>\n" % h for h in headers)


def found_names(compiler, language, args, keywords):
    """Macros, and identifiers an array of their name fails beside."""
    lang = ["-x", language]
    head = prelude(language)
    macros = run([compiler] + args + lang + ["-E", "-dM", "-"], head)
    expanded = run([compiler] + args + lang + ["-E", "-P", "-"], head)
    if macros.returncode != 0 or expanded.returncode != 0:
        sys.exit("%s cannot read the headers: %s" % (compiler, macros.stderr + expanded.stderr))
    defined = set()
    for line in macros.stdout.splitlines():
        name = re.match(r"#define ([A-Za-z_][A-Za-z0-9_]*)", line).group(1)
        if not name.startswith("_"):
            defined.add(name)
    candidates = sorted(set(IDENTIFIER.findall(expanded.stdout)) - defined - keywords)
    qualifier = "const " if language == "c++" else ""
    first = head.count("\n") + 1
    lines = ["static %schar *%s[] = {\"a\"}; const void *__kept%d = %s;\n" % (qualifier, n, i, n)
             for i, n in enumerate(candidates)]
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "names." + ("c" if language == "c" else "cpp"))
        with open(source, "w") as f:
            f.write(head + "".join(lines))
        done = subprocess.run([compiler] + args + ["-Wall", "-Werror", "-fmax-errors=0", "-c",
                                                   source, "-o", os.devnull],
                              capture_output=True, text=True)
    failed = set()
    for m in re.finditer(r"^%s:(\d+):\d+: error" % re.escape(source), done.stderr, re.M):
        line = int(m.group(1)) - first
        if 0 <= line < len(candidates):
            failed.add(candidates[line])
    return defined | failed


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                             "reserved_names.cpp")
    keywords = set(C_KEYWORDS) | set(CXX_KEYWORDS)
    names = keywords | set(STANDARD)
    used = []
    for compiler, language, args in COMPILERS:
        if shutil.which(compiler) is None:
            print("skipping %s: not installed" % compiler, file=sys.stderr)
            continue
        names |= found_names(compiler, language, args, keywords)
        used.append(compiler)
    names = sorted(n for n in names if not n.startswith("_"))
    with open(out, "w") as f:
        f.write("// Generated by host/kernel/gen_reserved_names.py; do not edit, run the\n"
                "// script. Compilers asked: %s.\n" % ", ".join(used))
        f.write("// The names an array name never takes, sorted as strcmp sorts.\n")
        f.write('#include "kernel/reserved_names.h"\n\n')
        f.write("namespace {\n\nconst char* const kNames[] = {\n")
        for n in names:
            f.write('    "%s",\n' % n)
        f.write("};\n\n}  // namespace\n\n")
        f.write("const char* const* ReservedNames(uint32_t* count) {\n")
        f.write("    *count = %d;\n    return kNames;\n}\n" % len(names))
    print("%s: %d names" % (out, len(names)))


main()
