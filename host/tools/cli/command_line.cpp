/*
 * Turns the arguments of the convert and info commands into a CommandLine through CLI11, and lays
 * out the help from the same table of options. MakeApp binds the options to fields of the
 * CommandLine, directly or through callbacks, so parsing fills it as it goes and it must outlive
 * the parser. CLI11 runs an option's check before storing its value or calling its callback, which
 * is why the callbacks parse without checking again. ParseCommandLine then records which options
 * were given and refuses pairs that exclude each other. MeaninglessOption reads those records
 * later, once the output format is known.
 */
#include "tools/cli/command_line.h"

#include <algorithm>
#include <memory>

#include "CLI/CLI.hpp"
#include "tools/codecs/pixel_limit.h"
#include "tools/io/host_os.h"

// The help of --to and its error message both take their list from here, so they name the same
// formats.
std::string OutputFormatNames() { return FormatList(IsOutput, ListOf::Extensions); }

namespace {

constexpr int kMaxJobs = 256;
constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

// A check that, when it fails, says what the option needs in the tool's
// words instead of CLI11's, with the value refused when `naming`. It may
// rewrite the value, as the check it wraps does.
CLI::Validator Saying(const CLI::Validator& check, const std::string& message, bool naming) {
    // Everything is captured by value, because CLI11 keeps the validator long after this call has
    // returned.
    return CLI::Validator(
        [check, message, naming](std::string& value) {
            // Kept before the check runs, since the check may rewrite the value: for --size 000,
            // Decimal leaves "0", yet the message still says "not 000".
            const std::string given = value;
            // In CLI11 an empty string from a validator means the value passed.
            if (check(value).empty()) return std::string();
            return naming ? message + ", not " + given : message;
        },
        "");
}

// Digits only, at most 19 (so any fits in 64 bits), read as decimal: CLI11
// on its own would also take 0x1f, and 010 as octal. Leading zeros go, so
// that its conversion sees the decimal number.
CLI::Validator Decimal() {
    return CLI::Validator(
        [](std::string& value) {
            // Signs, spaces and points are refused along with letters, so no negative number gets
            // past this check.
            if (value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return std::string("not a decimal number");
            // "007" loses two characters and becomes "7". For "000" no other digit is found, and
            // the min with size - 1 keeps the last zero, so the value never becomes empty.
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return std::string();
        },
        "");
}

// --colors: 2 to 256, or all.
CLI::Validator ColourCount() {
    return CLI::Validator(
        [](std::string& value) {
            if (value == "all") return std::string();
            // Decimal also strips the leading zeros here, so "0256" is measured as "256" below.
            if (!Decimal()(value).empty()) return std::string("not a number");
            // The length is tested first, so std::stoul sees at most three digits and cannot throw
            // for a number out of its range.
            if (value.size() > 3 || std::stoul(value) < 2 || std::stoul(value) > 256)
                return std::string("out of range");
            return std::string();
        },
        "");
}

// A name --to takes, as an extension names the format, made into the
// ImageFormat's number for CLI11's conversion.
CLI::Validator OutputFormatName() {
    return CLI::Validator(
        [](std::string& value) {
            // The name is tried as the extension of a made-up file: "png" becomes "x.png". Dots
            // and slashes are refused first, so that a file name such as "out.png" is not taken
            // for a format.
            const ImageFormat format = value.find_first_of("./\\") == std::string::npos
                                           ? FormatFromName("x." + value)
                                           : ImageFormat::Unknown;
            if (format == ImageFormat::Unknown) return std::string("unknown format");
            // The rewritten text reaches the option only because --to installs this with
            // transform; check would work on a copy and drop it.
            value = std::to_string(static_cast<int>(format));
            return std::string();
        },
        "");
}

// "WxH", "Wx" or "xH", each side one an XPM can have.
CLI::Validator Size() {
    return CLI::Validator(
        [](std::string& value) {
            // The sides are parsed only to test them; the callback of --resize parses the text
            // again and stores them.
            uint32_t w = 0, h = 0;
            return ParseResize(value, FLT_MAX_SIDE, &w, &h) ? std::string()
                                                            : std::string("not a size");
        },
        "");
}

CLI::Validator Colour() {
    return CLI::Validator(
        [](std::string& value) {
            // The result is thrown away here too: --transparent parses the colour again into
            // convert.key.
            uint8_t rgb[3];
            return ParseColour(value, rgb) ? std::string() : std::string("not a colour");
        },
        "");
}

// The table of options: each with its names, its value, its check and its
// help line, in the order the help lists them.
void AddOptions(CLI::App* app, Command command, CommandLine* line) {
    // These options exist only for convert. To info they are unknown, which UnknownOption explains
    // to the user.
    if (command == Command::Convert) {
        app->add_option("--to", line->to,
                        Format("the output format: %s (into a folder without it: XPM inputs to "
                               "png, the others to xpm; with OUT - it is needed)",
                               OutputFormatNames().c_str()))
            ->type_name("FMT")
            ->transform(Saying(OutputFormatName(), "--to takes " + OutputFormatNames(), true));
        // A callback instead of a bound field, because it must also note that the option was
        // given: jpegQuality has a default, so its value alone cannot tell.
        app->add_option_function<int>(
               "--quality",
               [line](int quality) {
                   line->convert.jpegQuality = quality;
                   line->qualityGiven = true;
               },
               Format("JPEG quality, %d to %d (default %d); only with JPEG output", kMinQuality,
                      kMaxQuality, kDefaultJpegQuality))
            ->type_name("N")
            ->transform(Saying(
                Decimal() & CLI::Range(kMinQuality, kMaxQuality),
                Format("--quality needs a number from %d to %d", kMinQuality, kMaxQuality), false));
        app->add_option("-o,--output", line->outDir,
                        "folder for the outputs, created if missing; each output is named after "
                        "its input, with FMT's extension; inputs from different folders keep "
                        "their folders below DIR, from their common parent; every name of a file "
                        "(links) gets its output")
            ->type_name("DIR");
        app->add_flag("-r,--recursive", line->recursive,
                      "folders among the inputs: their files at any depth (links to folders are "
                      "skipped), the tree below each kept in DIR: to XPM the images that are not "
                      "XPM, to the other formats the XPM files");
        app->add_flag("--all", line->all, "with -r: every image the tool reads");
        // transform and not check, so that CLI11 converts the number as Decimal left it: 010 is
        // ten threads, not eight.
        app->add_option("-j,--jobs", line->jobs,
                        Format("convert on N threads, 1 to %d (default 1)", kMaxJobs))
            ->type_name("N")
            ->transform(Saying(Decimal() & CLI::Range(1, kMaxJobs),
                               Format("-j needs a number of threads from 1 to %d", kMaxJobs),
                               false));
        app->add_option_function<std::string>(
               "--transparent",
               [line](const std::string& colour) {
                   // The check has already accepted the text, so ParseColour succeeds and this
                   // turns the option on while filling the key colour.
                   line->convert.transparent = ParseColour(colour, line->convert.key);
               },
               "#rrggbb, or none for the colour the loader gives None (#b2c0dc). XPM to "
               "PNG/BMP/TGA: pixels of exactly that colour become transparent (in place of "
               "the None lines). To XPM: pixels below the alpha threshold are written as "
               "that opaque colour instead of None. Not with JPEG output, which has no "
               "transparency.")
            ->type_name("COLOUR")
            ->check(Saying(Colour(), "--transparent takes #rrggbb or none", true));
        app->add_option("--alpha-threshold", line->convert.alphaThreshold,
                        "to XPM only: pixels whose alpha is below N (0 to 255, default 128) are "
                        "written as None, the others opaque with their colour; not with "
                        "--byte-code")
            ->type_name("N")
            ->transform(Saying(Decimal() & CLI::Range(0, 255),
                               "--alpha-threshold needs a number from 0 to 255", false));
        app->add_option_function<std::string>(
               "--colors",
               [line](const std::string& value) {
                   // "all" sets only the flag and leaves colours as it was. Any other value has
                   // passed ColourCount, so std::stoul gets digits from 2 to 256; it reads them as
                   // decimal, leading zeros included.
                   line->convert.allColours = value == "all";
                   if (!line->convert.allColours)
                       line->convert.colours = static_cast<uint32_t>(std::stoul(value));
               },
               "to XPM only: at most N colours, 2 to 256 (default 256), None among them; a "
               "picture with more is reduced through libimagequant, one that fits stays "
               "exact. all: every colour kept, in a standard XPM of as many characters per "
               "pixel as the count needs; not with --byte-code")
            ->type_name("N")
            ->check(Saying(ColourCount(), "--colors needs a number from 2 to 256, or all", true));
        app->add_option("--name", line->convert.name,
                        "to XPM: the array's name (default: the output's name); made a valid "
                        "C and C++ identifier")
            ->type_name("NAME");
        app->add_flag("--const", line->convert.constArray,
                      "to XPM: declare the array static const char *, as C++ toolkits take it "
                      "(netpbm does not read it)");
        app->add_flag("--byte-code", line->convert.byteCode,
                      "to XPM only: keep every colour and alpha level in the module's byte-code "
                      "layout, which only this module reads (no None, no reduction); --colors "
                      "all keeps every colour in a standard XPM instead");
        app->add_flag("--opaque-none", line->convert.opaqueNone,
                      "XPM to PNG, BMP or TGA only: None pixels keep the loader's opaque colour "
                      "#b2c0dc instead of becoming transparent; not with --transparent");
        // The range starts at 1, so a fit of 0 can only mean that --size was not given;
        // ParseCommandLine relies on that.
        app->add_option("--size", line->convert.resize.fit,
                        Format("resize to fit within N x N pixels (1 to %d), the aspect ratio "
                               "kept: the longer side becomes N. Catmull-Rom, alpha "
                               "premultiplied; before the reduction to a palette, a palette "
                               "image expanded first",
                               FLT_MAX_SIDE))
            ->type_name("N")
            ->transform(Saying(Decimal() & CLI::Range(1, FLT_MAX_SIDE),
                               Format("--size needs a number of pixels from 1 to %d", FLT_MAX_SIDE),
                               true));
        app->add_option_function<std::string>(
               "--resize",
               [line](const std::string& size) {
                   ParseResize(size, FLT_MAX_SIDE, &line->convert.resize.width,
                               &line->convert.resize.height);
                   // ParseCommandLine tests this flag, not the two sides, to see whether --resize
                   // clashes with --size.
                   line->resizeGiven = true;
               },
               "resize to W x H pixels; with W or H left out (48x, x48) the other follows "
               "the aspect ratio; resampled as --size")
            ->type_name("WxH")
            ->check(Saying(Size(),
                           Format("--resize takes WxH, Wx or xH, each from 1 to %d", FLT_MAX_SIDE),
                           true));
        app->add_option("--render-seconds", line->convert.renderSeconds,
                        Format("an SVG may take at most N seconds, 1 to 3600 (default %u), to "
                               "be read and drawn; its renderer is stopped past that and the "
                               "file refused",
                               kDefaultRenderSeconds))
            ->type_name("N")
            ->transform(Saying(Decimal() & CLI::Range(1, 3600),
                               "--render-seconds needs a number from 1 to 3600", false));
        app->add_flag("-f,--force", line->convert.force,
                      "IN OUT: convert a file onto itself, or over a file of its own format");
        // There is no range here, as 0 is a valid value that lifts the limit. The 19 digits of
        // Decimal are the only upper bound the check sets.
        app->add_option("--max-pixels", line->convert.maxPixels,
                        Format("refuse an input of more than N pixels, read from its header "
                               "(an XPM's values line) before any pixel is decoded, and an "
                               "output (--size, --resize) of more before it is made "
                               "(default %llu; 0 for no limit)",
                               static_cast<unsigned long long>(kDefaultMaxPixels)))
            ->type_name("N")
            ->transform(
                Saying(Decimal(), "--max-pixels needs a number of pixels (0 for no limit)", true));
    }
    // From here on the options belong to both commands; only the wording of the help differs.
    app->add_flag("-q,--quiet", line->quiet,
                  command == Command::Convert
                      ? "nothing on success but what was asked for (an output on standard "
                        "output): no summary, hints or progress line; errors are still said"
                      : "nothing but the lines asked for; errors are still said");
    app->add_flag("-v,--verbose", line->verbose,
                  command == Command::Convert
                      ? "each file as it is done, the module's result codes in messages, and "
                        "the hints for every file, not only the first"
                      : "the module's result codes in messages");
    app->add_option("--module", line->module,
                    "the XPM module to load, in place of the VFXPM14s beside the program")
        ->type_name("PATH");
    // An ordinary flag, since MakeApp removes CLI11's own. It does not end the parsing, so a
    // mistake elsewhere on the line is still reported, and acting on it is left to the caller.
    app->add_flag("-h,--help", line->help, "this text");
    app->add_flag("--version", line->version, "the tool's name, version and licence");
    // Takes the arguments that are not options. How many a command needs is not checked here.
    app->add_option("files", line->positional);
}

// The parser keeps pointers into *line, both for the bound fields and in the callbacks, so the
// CommandLine has to live as long as the parser is used.
std::unique_ptr<CLI::App> MakeApp(Command command, CommandLine* line) {
    auto app = std::make_unique<CLI::App>(command == Command::Info ? "info" : "convert");
    // Called without a name, this removes CLI11's built-in help flag, which would otherwise throw
    // during the parse and take the names -h and --help.
    app->set_help_flag();
    // On Windows CLI11 would take "/tmp/x" (a path under Wine) for "/option".
    app->allow_windows_style_options(false);
    AddOptions(app.get(), command, line);
    return app;
}

// The option a CLI11 message is about: CLI11 begins it with the option's
// name, then ": ". `rest` gets what follows.
const CLI::Option* OptionOfMessage(const CLI::App& app, const std::string& what,
                                   std::string* rest) {
    // For --size 0, CLI11's message is the option's name, ": " and then the words from Saying, so
    // `rest` begins at "--size needs". Matching the colon as well keeps an option from being found
    // by a longer name that starts like it.
    for (const CLI::Option* opt : app.get_options()) {
        const std::string lead = opt->get_name() + ": ";
        if (!opt->get_name().empty() && what.compare(0, lead.size(), lead) == 0) {
            *rest = what.substr(lead.size());
            return opt;
        }
    }
    // No option fits, and `rest` is left untouched.
    return nullptr;
}

// "-j4" and "--to=png" as the option they name.
std::string OptionName(const std::string& arg) {
    // Without an equals sign find gives npos, and substr then returns the whole argument.
    if (arg.compare(0, 2, "--") == 0) return arg.substr(0, arg.find('='));
    return arg.substr(0, 2);
}

// Only the first argument the parser left over is named.
std::string UnknownOption(Command command, const std::vector<std::string>& unknown) {
    const std::string arg = unknown.empty() ? std::string() : unknown.front();
    std::string message = "unknown option " + arg;
    if (command == Command::Info && !arg.empty()) {
        // Declared before the parser that points into it, and thrown away with it: only the table
        // of options is wanted.
        CommandLine other;
        auto convert = MakeApp(Command::Convert, &other);
        // The lookup returns null for an unknown name instead of throwing. For info --size=32 it
        // finds --size, and the message adds that this is an option of convert.
        if (convert->get_option_no_throw(OptionName(arg)) != nullptr)
            message += " (an option of convert, not of info)";
    }
    return message;
}

// A description wrapped at `width` columns, its lines after the first
// indented to `column`.
std::string Wrapped(const std::string& text, size_t column, size_t width) {
    // Fills lines greedily, word by word. The first line is not indented, since the caller has
    // already written up to `column`; an empty text gives just a line break.
    std::string out, lineText;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // A run of spaces yields empty words, which are dropped, so it shrinks to one space.
        if (word.empty()) continue;
        // With column 20 and width 79, a line of 50 characters takes a word of 8 (20 + 50 + 1 + 8
        // = 79), while one of 9 moves down. A word too long for any line is left whole on its own.
        if (!lineText.empty() && column + lineText.size() + 1 + word.size() > width) {
            out += lineText + "\n" + std::string(column, ' ');
            lineText.clear();
        }
        lineText += (lineText.empty() ? "" : " ") + word;
    }
    return out + lineText + "\n";
}

}  // namespace

// Returns false with *error set at the first problem; *line may be partly filled by then and
// should not be used.
bool ParseCommandLine(Command command, const std::vector<std::string>& args, CommandLine* line,
                      std::string* error) {
    // "--size=" would take the next argument as its value (CLI11 reads an
    // empty one as none given): each value comes from its own argument.
    for (const std::string& arg : args) {
        // What follows "--" is a file name, even if it looks like an option.
        if (arg == "--") break;
        // Four characters is the shortest case, as in "--x=". Only an argument whose first equals
        // sign is its last character is caught: "--size=" is, "--name=a=" is not.
        if (arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.find('=') == arg.size() - 1) {
            const std::string name = arg.substr(0, arg.size() - 1);
            *error =
                arg + " has no value after the =: give " + name + "=VALUE or " + name + " VALUE";
            return false;
        }
    }
    auto app = MakeApp(command, line);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // ExtrasError is itself a ParseError, so it has to be caught first or the general handler
    // would take it.
    try {
        app->parse(reversed);
    } catch (const CLI::ExtrasError&) {
        *error = UnknownOption(command, app->remaining());
        return false;
    } catch (const CLI::ParseError& e) {
        std::string rest;
        const CLI::Option* opt = OptionOfMessage(*app, e.what(), &rest);
        *error = e.what();
        // A failed check shows the words from Saying without CLI11's lead. A mismatch in the
        // number of values is either an option repeated, with a count above 1, or one whose value
        // is missing. Other errors keep CLI11's own text.
        if (opt != nullptr && dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
            *error = rest;  // the option's own words, from Saying
        } else if (opt != nullptr && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
            *error = opt->get_name() +
                     (opt->count() > 1 ? " is given more than once" : " needs a value");
        }
        return false;
    }
    if (command == Command::Convert) {
        // Both fields have defaults, so only the count shows that the user asked: --colors 256 is
        // given, although it equals the default. Asked only for convert, because count throws for
        // an option the parser does not have.
        line->coloursGiven = app->count("--colors") > 0;
        line->thresholdGiven = app->count("--alpha-threshold") > 0;
    }
    // Each of the two sets its own fields, so the parser accepts both together and the clash has
    // to be found here.
    if (line->convert.resize.fit != 0 && line->resizeGiven) {
        *error = "--size and --resize go against each other: give one of them";
        return false;
    }
    if (line->quiet && line->verbose) {
        *error = "-q and -v go against each other: give one of them";
        return false;
    }
    return true;
}

std::string OptionsHelp(Command command) {
    // Nothing is parsed into it; the options merely need fields to bind to.
    CommandLine unused;
    auto app = MakeApp(command, &unused);
    struct Entry {
        std::string names, description;
    };
    std::vector<Entry> entries;
    size_t nameWidth = 0;
    for (const CLI::Option* opt : app->get_options()) {
        if (opt->get_snames().empty() && opt->get_lnames().empty()) continue;  // the files
        // A flag has no type name.
        const std::string type = opt->get_type_name();
        // CLI11 adds a validator's description to the type name. The validators above have an
        // empty one, so --size shows plain N.
        const std::string value = type.empty() ? std::string() : " " + type;
        std::string names;
        // Short names come first and each name repeats the value, as in "-j N, --jobs N".
        for (const std::string& s : opt->get_snames())
            names += (names.empty() ? "-" : ", -") + s + value;
        for (const std::string& l : opt->get_lnames())
            names += (names.empty() ? "--" : ", --") + l + value;
        nameWidth = std::max(nameWidth, names.size());
        entries.push_back({names, opt->get_description()});
    }
    // Two spaces before the names and at least two after the longest. With names up to 20 wide the
    // descriptions start at column 24, and a name of 10 is followed by 12 spaces.
    const size_t column = 2 + nameWidth + 2;
    std::string out;
    for (const Entry& e : entries) {
        // The count of spaces cannot wrap below zero, because column is derived from the widest
        // entry.
        out += "  " + e.names + std::string(column - 2 - e.names.size(), ' ') +
               Wrapped(e.description, column, 79);
    }
    return out;
}

// Returns the message for the first option that does not fit, or an empty string. `format` is the
// output's, Unknown for a batch without --to. The order matters: clashes between options and the
// JPEG test come before the return for Unknown, so they hold for such a batch too. It needs the
// given flags that parsing sets.
std::string MeaninglessOption(const CommandLine& line, ImageFormat format) {
    const ConvertOptions& c = line.convert;
    // Against each other, whatever the output.
    if (c.byteCode && line.coloursGiven)
        return "--colors and --byte-code go against each other: the byte-code layout keeps "
               "every colour";
    if (c.byteCode && c.constArray)
        return "--const and --byte-code go against each other: the module's own text declares "
               "static char *";
    if (c.byteCode && line.thresholdGiven)
        return "--alpha-threshold and --byte-code go against each other: the byte-code layout "
               "keeps every alpha level";
    if (c.opaqueNone && c.transparent)
        return "--opaque-none and --transparent go against each other: with --transparent "
               "the colour decides which pixels are transparent, and None pixels stay opaque";
    // No input of a batch without --to goes to JPEG.
    if (line.qualityGiven && format != ImageFormat::Jpeg)
        return "--quality goes with JPEG output (--to jpg)";
    // A batch without --to: each input's direction is its own, and the
    // other options meet the inputs they concern.
    if (format == ImageFormat::Unknown) return std::string();
    // Reached only with a known format, whose title the messages below use.
    const std::string title = RowOf(format).title;
    if (c.transparent && !KeepsAlpha(format))
        return "--transparent goes with " + FormatList(IsAlphaOutput, ListOf::Titles) +
               " output: " + title + " has no transparency";
    if (format != ImageFormat::Xpm) {
        const std::string lead = " goes with XPM output (--to xpm): ";
        // The given flags are tested, not the values, so a default never counts as a request.
        if (line.coloursGiven) return "--colors" + lead + title + " output keeps every colour";
        if (line.thresholdGiven)
            return "--alpha-threshold" + lead + title +
                   (KeepsAlpha(format) ? " output keeps every alpha level"
                                       : " output has no transparency");
        if (c.byteCode) return "--byte-code" + lead + "it is a layout of XPM";
        if (c.constArray) return "--const" + lead + "it declares the XPM's array";
        // An empty name counts as not given.
        if (!c.name.empty()) return "--name" + lead + "it names the XPM's array";
    }
    // XPM gets its own test and its own reason, because None survives there as None; for the other
    // formats the lack of alpha decides.
    if (c.opaqueNone && (format == ImageFormat::Xpm || !KeepsAlpha(format)))
        return "--opaque-none goes with " + FormatList(IsAlphaImageOutput, ListOf::Titles) +
               " output: " +
               (format == ImageFormat::Xpm ? std::string("XPM output keeps None pixels as None")
                                           : title +
                                                 " output has no transparency, and None "
                                                 "pixels come out opaque there anyway");
    // Nothing stands against the options for this format.
    return std::string();
}
