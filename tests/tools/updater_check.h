/*
 * Test cases register themselves while static objects are built, before main begins, and land in
 * one list shared by the whole program. runAll walks that list in order, calls each body and tells
 * pass from fail by whether the shared failure counter moved during the call. CHECK, CHECK_MSG and
 * REQUIRE report through fail(), which raises the counter; REQUIRE then throws Stop to leave the
 * body. The returned 0 or 1 is suited to a process exit code.
 */
#pragma once

// A small test runner without Qt, so that the external updater's tests build
// for Windows (mingw) as well and run there, or under wine.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace UpdaterCheck {

// The name is kept as a bare pointer, so its text must live as long as the list; a string literal
// does.
struct Case
{
    const char *name;
    std::function<void()> body;
};

// The list is built on the first call, so a registration in whichever source file is initialised
// first still finds a constructed vector.
inline std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

// The total for the whole run. It is not reset between cases, so a single case is judged by the
// difference.
inline int &failures()
{
    static int count = 0;
    return count;
}

// Constructed for its side effect alone. Cases of one source file run in the order they are
// written; the order between source files is not fixed.
struct Register
{
    Register(const char *name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

// Thrown by REQUIRE to end the running case.
struct Stop
{
};

// Counts and prints but does not throw, so the caller decides whether the case goes on. The flush
// keeps the line visible if the process then crashes.
inline void fail(const char *file, int line, const std::string &what)
{
    ++failures();
    std::fprintf(stderr, "  FAIL %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stderr);
}

// Only prints: the case has to return by itself, and runAll then reports it as PASS unless a check
// failed.
inline void skip(const std::string &why)
{
    std::printf("  SKIP %s\n", why.c_str());
    std::fflush(stdout);
}

// Runs every case, or those whose name contains the first argument.
inline int runAll(int argc, char **argv)
{
    // The match is a case-sensitive substring: "zip" also picks a case named "unzip twice". An
    // empty filter runs everything.
    const std::string filter = argc > 1 ? argv[1] : "";
    for (const Case &c : cases()) {
        if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos)
            continue;
        // With 2 failures before the body and 3 after it, this case is a FAIL; with 2 and 2 it
        // passes.
        const int before = failures();
        // Stop needs no handling, since REQUIRE has counted the failure before throwing. Another
        // standard exception has not been counted yet, so it goes through fail().
        try {
            c.body();
        } catch (const Stop &) {
        } catch (const std::exception &e) {
            // The place of the throw is unknown here, so the case name and 0 fill the file and
            // line.
            fail(c.name, 0, std::string("unexpected exception: ") + e.what());
        }
        std::printf("%s %s\n", failures() == before ? "PASS" : "FAIL", c.name);
        std::fflush(stdout);
    }
    std::printf("%d failure(s)\n", failures());
    return failures() == 0 ? 0 : 1;
}

} // namespace UpdaterCheck

#define UC_CONCAT2(a, b) a##b
#define UC_CONCAT(a, b) UC_CONCAT2(a, b)
// Declares the body, registers its address, then opens the definition, so the braces written after
// the macro become the body. The line number keeps the names apart, which allows one case per
// line.
#define TEST_CASE(name)                                                                                      \
    static void UC_CONCAT(testBody, __LINE__)();                                                              \
    static const UpdaterCheck::Register UC_CONCAT(testRegister, __LINE__)(name, &UC_CONCAT(testBody, __LINE__)); \
    static void UC_CONCAT(testBody, __LINE__)()

// CHECK goes on after a failure; REQUIRE ends the case.
#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            UpdaterCheck::fail(__FILE__, __LINE__, #condition);                                              \
    } while (false)
// The condition text is made a std::string first, so the message may be a literal or a
// std::string.
#define CHECK_MSG(condition, message)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            UpdaterCheck::fail(__FILE__, __LINE__, std::string(#condition) + " -- " + (message));            \
    } while (false)
// The throw must reach runAll's try block, so use this on the thread that runs the case.
#define REQUIRE(condition)                                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            UpdaterCheck::fail(__FILE__, __LINE__, #condition);                                              \
            throw UpdaterCheck::Stop{};                                                                      \
        }                                                                                                    \
    } while (false)
