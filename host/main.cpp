// korvalith-host: a console VST3 host for the Korvalith module. Run "korvalith-host help".

#include "lib/AudioFiles.h"
#include "lib/Bench.h"
#include "lib/EditorWindow.h"
#include "lib/HarnessLogger.h"
#include "lib/ModuleInfo.h"
#include "lib/PluginHost.h"
#include "lib/TestSignals.h"

#include <iostream>
#include <map>

using namespace korvalith::host;

namespace
{

// Exit codes returned by main and every run function: 0 for success, 1 when the module, a file or
// processing fails, and 2 for usage errors.
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Printed by help, by --help and when no command is given. Option names here must match those read
// by parseArguments, flagOptions and the run functions.
const char* const helpText = R"(korvalith-host: hosts the Korvalith VST3 module from the command line.

usage: korvalith-host COMMAND [options] [id=value ...]

commands
  help                 this text
  info                 factory and classes, buses and layouts, parameters, latency and tail
  render               processes a file or a test signal, writes a 32-bit float WAV, prints the latency
  state save FILE      writes the state of a fresh instance (after any id=value settings)
  state load FILE      loads a state into a fresh instance and prints the parameters
  bench [NAME ...]     real-time factor of named scenarios (the default set when none is named,
                       every scenario with --all); --list shows them
  screenshot           opens the module's editor in a real window (needs an X display, e.g. xvfb-run)
                       and writes a PNG of it

options (all commands)
  --plugin PATH        the .vst3 bundle (default: the one built with this harness)
  --rate HZ            sample rate (default 48000)
  --block N            block size in samples (default 512)

render options
  --in FILE            input audio file (WAV, AIFF, FLAC, Ogg); its rate is used
  --signal NAME        built-in input instead: sine, sweep, impulse, noise, silence, phrase (default sine)
  --out FILE           output WAV (required)
  --channels 1|2       channel count (default 2, or the file's when it has one or two)
  --seconds S          length of a built-in signal (default 2)
  --freq HZ            sine frequency (default 1000)
  --level DBFS         peak level of a built-in signal (default -6)
  --note T:N:V[:L]     MIDI note N with velocity V at T seconds, note-off after L seconds; repeatable
  --state FILE         load this state first (settings given as id=value still apply after it)

bench options
  --seconds S          audio per run (default 5)
  --runs N             runs per scenario; the median is printed (default 5)
  --list               list the scenarios and exit
  --all                run every scenario, the character and band/slope grids included
  --compare OTHER      also load the OTHER .vst3 bundle and alternate runs of the two modules in this
                       process; prints both real-time factors and the speed-up (this / OTHER)

screenshot options
  --out FILE           the PNG to write (required)
  --ui-scale S         the editor's UI scale, 0.5 to 1.5 (default: as stored in the state, else 1)
  --drawer N           clicks the footer of column N (0 HarmFollow, 1 Drive, 2 Filters) first
  --click X,Y[,2]      then clicks (double-clicks with ",2") at a point of the editor in its own
                       1900 x 1000 coordinates; repeatable, in order
  --screen             captures the whole screen (pop-up menus open outside the window)
  --state FILE         load this state first
  --wait MS            time the editor runs at least before the first click or the capture, then
                       until it has drawn its window (at most 20 s more; default 800)

id=value
  Sets a parameter before processing. id is the plug-in's parameter ID ("trim_in", "harmonic_lookahead"),
  "byps" for the host bypass, or a numeric VST3 ID. value is in the parameter's own units (dB, Hz, %, ms,
  band count); for switches and choices it is the index (0, 1, ...) or the text ("On", "Linear Phase").

examples
  korvalith-host info
  korvalith-host render --signal phrase --seconds 4 --out out.wav drive_1=60 mode_1="Tube"
  korvalith-host render --in guitar.wav --out locked.wav --note 0.5:45:100 harmonic_lock=1 harmonic_source=MIDI
  korvalith-host state save preset.state trim_in=-3 bands=2
  korvalith-host state load preset.state
  korvalith-host bench default fir8x --seconds 2
  xvfb-run -s "-screen 0 3000x1700x24" korvalith-host screenshot --out editor.png --ui-scale 1.5
)";

/** The command line split into a command, its words, --options and id=value settings. */
struct Arguments
{
    // The first argument that is not an option, even if it contains '='.
    juce::String command;
    // Plain arguments after the command that are not id=value settings, such as the state
    // subcommand and file, or bench scenario names.
    juce::StringArray words;
    // Every value given for each option, in order. A flag option maps to an empty array.
    std::map<juce::String, juce::StringArray> options;
    // The id=value settings in command-line order; they are applied in that order.
    std::vector<ParameterSetting> settings;

    [[nodiscard]] juce::String get (const juce::String& name, const juce::String& fallback = {}) const
    {
        const auto found = options.find (name);
        // With a repeated option the last value counts: "--rate 44100 --rate 48000" gives 48000.
        // An absent option, or a flag with no value, gives the fallback.
        return found != options.end() && ! found->second.isEmpty() ? found->second[found->second.size() - 1] : fallback;
    }

    // True for flags and valued options alike, whatever their values.
    [[nodiscard]] bool has (const juce::String& name) const { return options.count (name) > 0; }
};

/** Options that stand alone; all others take the next argument as their value. */
const juce::StringArray flagOptions { "--list", "--help", "--all", "--screen" };

std::optional<Arguments> parseArguments (int argc, char** argv, juce::String& error)
{
    Arguments arguments;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (juce::CharPointer_UTF8 (argv[i]));

        // Option names are not validated. An unknown name is stored and simply never read by the
        // command.
        if (argument.startsWith ("--"))
        {
            if (flagOptions.contains (argument))
            {
                // operator[] creates an empty entry, which is all has() needs.
                arguments.options[argument];
                continue;
            }

            // A valued option given as the last argument is a usage error.
            if (i + 1 >= argc)
            {
                error = argument + " needs a value";
                return std::nullopt;
            }

            // The next argument is taken as the value whatever it looks like, so "--out --screen"
            // stores "--screen" as the output path.
            arguments.options[argument].add (juce::String (juce::CharPointer_UTF8 (argv[++i])));
        }
        else if (arguments.command.isEmpty())
        {
            // The command is taken before settings are recognised, so a first argument of "a=b"
            // becomes the command.
            arguments.command = argument;
        }
        else if (auto setting = parseParameterSetting (argument))
        {
            // After the command, any argument with an '=' and both sides non-empty becomes a
            // setting. A file name such as "x=y.state" therefore cannot be passed as a word.
            arguments.settings.push_back (*setting);
        }
        else
        {
            arguments.words.add (argument);
        }
    }

    return arguments;
}

// Writes the message to stderr with the program prefix and returns the code, so callers can write
// return fail (...).
int fail (const juce::String& message, int code = exitFailure)
{
    std::cerr << "korvalith-host: " << message << std::endl;
    return code;
}

juce::File getBundle (const Arguments& arguments)
{
    // A relative --plugin path resolves against the current directory; without one, the
    // compile-time KORVALITH_VST3_PATH is used.
    return juce::File::getCurrentWorkingDirectory().getChildFile (arguments.get ("--plugin", KORVALITH_VST3_PATH));
}

std::optional<double> getNumber (const Arguments& arguments, const juce::String& name, double fallback, double minimum,
                                 juce::String& error)
{
    // An absent option gives the fallback without further checks.
    const auto text = arguments.get (name);
    if (text.isEmpty())
        return fallback;

    const auto value = text.getDoubleValue();
    // The text must hold only numeric characters and parse to at least minimum. "abc" parses to 0
    // but is refused by the character check; "0.5" for --block fails the minimum of 1.
    if (! text.trim().containsOnly ("0123456789.-+eE") || value < minimum)
    {
        error = name + " takes a number of at least " + juce::String (minimum) + ", not " + text.quoted();
        return std::nullopt;
    }

    return value;
}

/** The processing set-up of a command: --rate (default 48000 Hz) and --block (default 512). */
struct ProcessingSetup
{
    double rate = 48000.0;
    int block = 512;
};

std::optional<ProcessingSetup> getProcessingSetup (const Arguments& arguments, juce::String& error)
{
    // Both numbers are read before either is checked, and they share error: if both fail, the text
    // names --block.
    const auto rate = getNumber (arguments, "--rate", 48000.0, 1.0, error);
    const auto block = getNumber (arguments, "--block", 512.0, 1.0, error);
    if (! rate.has_value() || ! block.has_value())
        return std::nullopt;

    // The block size is truncated toward zero, so "--block 256.9" gives 256.
    return ProcessingSetup { *rate, (int) *block };
}

//==============================================================================
void printParameters (PluginHost& host, bool withDetails)
{
    // VST3 IDs are mapped back to readable IDs from the instance's saved state; a parameter
    // without an entry prints "?".
    const auto readableIds = host.getReadableParameterIds();
    const auto& parameters = host.getInstance().getParameters();

    std::cout << "parameters: " << parameters.size() << "\n";

    for (auto* parameter : parameters)
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        // A parameter that is not a hosted parameter is shown with VST3 ID 0.
        const auto vstId = hosted != nullptr ? (juce::uint32) hosted->getParameterID().getLargeIntValue() : 0u;
        const auto readable = readableIds.count (vstId) > 0 ? readableIds.at (vstId) : juce::String ("?");

        juce::String line;
        line << "  " << juce::String (parameter->getParameterIndex()).paddedLeft (' ', 2) << "  "
             << readable.paddedRight (' ', 22) << "  " << parameter->getName (128).quoted().paddedRight (' ', 20);

        if (withDetails)
        {
            // A step count equal to JUCE's default is printed as continuous rather than as a
            // number.
            const auto steps = parameter->getNumSteps();
            line << "  vst3-id " << juce::String (vstId).paddedRight (' ', 10) << "  label "
                 << parameter->getLabel().quoted().paddedRight (' ', 5) << "  default "
                 << parameter->getText (parameter->getDefaultValue(), 64).quoted().paddedRight (' ', 14) << " ("
                 << juce::String (parameter->getDefaultValue(), 6) << ")"
                 << "  steps "
                 << (steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String ("continuous")
                                                                                  : juce::String (steps))
                 << "  " << (parameter->isAutomatable() ? "automatable" : "not automatable");
        }
        else
        {
            // Without details, each line shows the current value as the plug-in displays it,
            // followed by its unit label.
            line << "  = " << host.getParameterText (*parameter) << " " << parameter->getLabel();
        }

        // trimEnd drops the padding left after the last field.
        std::cout << line.trimEnd() << "\n";
    }
}

int runInfo (const Arguments& arguments)
{
    const auto bundle = getBundle (arguments);
    juce::String error;

    // The factory is read from the binary before any instance exists, so the factory and class
    // lines are printed even when creating the instance fails afterwards.
    const auto factory = readFactoryInfo (bundle, error);
    if (! factory.has_value())
        return fail (error);

    std::cout << "module: " << getModuleBinary (bundle).getFullPathName() << "\n"
              << "exports: " << factory->exportedEntryPoints.joinIntoString (", ") << "\n"
              << "factory\n"
              << "  vendor: " << factory->vendor << "\n"
              << "  url: " << factory->url << "\n"
              << "  email: " << factory->email << "\n"
              << "  flags: " << factory->flags << "\n"
              << "classes: " << factory->classes.size() << "\n";

    for (size_t i = 0; i < factory->classes.size(); ++i)
    {
        const auto& entry = factory->classes[i];
        std::cout << "  class " << i << "\n"
                  << "    name: " << entry.name << "\n"
                  << "    category: " << entry.category << "\n"
                  << "    subcategories: " << entry.subCategories << "\n"
                  << "    vendor: " << entry.vendor << "\n"
                  << "    version: " << entry.version << "\n"
                  << "    sdk version: " << entry.sdkVersion << "\n"
                  << "    class id: " << entry.classId << "\n"
                  << "    cardinality: " << entry.cardinality << ", flags: " << (int) entry.classFlags << "\n";
    }

    // The instance comes from a separate load through PluginHost::create.
    auto host = PluginHost::create (bundle, error);
    if (host == nullptr)
        return fail (error);

    auto& instance = host->getInstance();
    std::cout << "buses\n";

    // Inputs are listed first, then outputs, each bus with its default layout and whether it is
    // enabled by default.
    for (const bool isInput : { true, false })
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            const auto* bus = instance.getBus (isInput, i);
            std::cout << "  " << (isInput ? "input " : "output ") << i << ": " << bus->getName().quoted() << ", "
                      << bus->getDefaultLayout().getDescription() << ", "
                      << (bus->isEnabledByDefault() ? "enabled" : "disabled") << " by default\n";
        }
    }

    const auto events = getEventBusCounts (instance);
    std::cout << "  event inputs: " << events.inputs << ", event outputs: " << events.outputs << "\n";

    // The nine input/output pairs of mono, stereo and 5.1 are tried. supportsLayout releases the
    // instance each time, which does no harm before the prepare below.
    const std::pair<const char*, juce::AudioChannelSet> sets[] {
        { "mono", juce::AudioChannelSet::mono() },
        { "stereo", juce::AudioChannelSet::stereo() },
        { "5.1", juce::AudioChannelSet::create5point1() },
    };

    std::cout << "layouts (input/output)\n";
    for (const auto& input : sets)
        for (const auto& output : sets)
            std::cout << "  " << input.first << "/" << output.first << ": "
                      << (host->supportsLayout (input.second, output.second) ? "accepted" : "refused") << "\n";

    // Read before preparation, from both the JUCE wrapper and the module's own IAudioProcessor;
    // "?" when the module has none.
    const auto rawTail = getRawTailSamples (instance);
    std::cout << "tail before preparation: host " << instance.getTailLengthSeconds() << " s, module "
              << (rawTail.has_value() ? juce::String (*rawTail) : juce::String ("?")) << " samples\n";

    // --rate and --block are parsed only here, so a bad value fails after the factory, bus and
    // layout lines have been printed.
    const auto setup = getProcessingSetup (arguments, error);
    if (! setup.has_value())
        return fail (error, exitUsage);

    // Settings are applied before prepare so that they are in place when the processor prepares.
    // info always prepares for stereo.
    if (! host->applySettings (arguments.settings, error) || ! host->prepare (setup->rate, setup->block, 2, error))
        return fail (error);

    // A latency that changes while processing reaches the host through the message loop.
    juce::AudioBuffer<float> silence (2, setup->block);
    juce::MidiBuffer midi;
    // About 0.1 s of silence: at 48000 Hz with block 512, roundToInt (9.375) + 1 gives 10 blocks.
    // The buffer is cleared before each block because processing happens in place.
    for (int i = 0; i < juce::roundToInt (0.1 * setup->rate / setup->block) + 1; ++i)
    {
        silence.clear();
        host->processBlock (silence, midi);
    }

    // 100 ms of message loop after processing, so that a latency posted during those blocks is the
    // one printed.
    host->pumpMessages (100);

    std::cout << "at " << setup->rate << " Hz, block " << setup->block << ", stereo\n"
              << "  latency: " << host->getLatencySamples() << " samples\n"
              << "  tail: " << juce::String (instance.getTailLengthSeconds(), 6) << " s ("
              << juce::roundToInt (instance.getTailLengthSeconds() * setup->rate) << " samples)\n";

    printParameters (*host, true);
    return exitOk;
}

//==============================================================================
std::optional<juce::AudioBuffer<float>> makeRenderInput (const Arguments& arguments, double& rate, juce::String& error)
{
    // --channels is checked for both the file input and the built-in signal; only "1" and "2" are
    // accepted.
    const auto channelsText = arguments.get ("--channels");
    if (channelsText.isNotEmpty() && channelsText != "1" && channelsText != "2")
    {
        error = "--channels takes 1 or 2";
        return std::nullopt;
    }

    if (arguments.has ("--in"))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.get ("--in"));
        auto loaded = readAudioFile (file, error);
        if (! loaded.has_value())
            return std::nullopt;

        // Any --rate given must match the file within 0.5 Hz; without one, the file's rate is used
        // silently.
        if (arguments.has ("--rate") && std::abs (arguments.get ("--rate").getDoubleValue() - loaded->sampleRate) > 0.5)
        {
            error = "--rate differs from the file's rate (" + juce::String (loaded->sampleRate) + " Hz)";
            return std::nullopt;
        }

        // The file's rate replaces the caller's rate, which runRender then uses for the MIDI notes
        // and for prepare.
        rate = loaded->sampleRate;
        const auto fileChannels = loaded->samples.getNumChannels();
        // By default the file's own channel count, capped at 2.
        const auto channels = channelsText.isNotEmpty() ? channelsText.getIntValue() : juce::jmin (2, fileChannels);

        // The first channels of the file; a mono file feeds both channels of a stereo render.
        juce::AudioBuffer<float> input (channels, loaded->samples.getNumSamples());
        // jmin maps channel indices past the file's last channel onto that last channel. A mono
        // file therefore feeds both channels of a stereo render.
        for (int channel = 0; channel < channels; ++channel)
            input.copyFrom (channel, 0, loaded->samples, juce::jmin (channel, fileChannels - 1), 0,
                            input.getNumSamples());

        return input;
    }

    // Without --signal the sine is used; an unknown name is reported together with the valid
    // names.
    const auto kind = findSignalKind (arguments.get ("--signal", "sine"));
    if (! kind.has_value())
    {
        error = "unknown signal " + arguments.get ("--signal").quoted() + "; one of "
                + getSignalNames().joinIntoString (", ");
        return std::nullopt;
    }

    // The minimums: at least 0 s, at least 0 Hz and at least -200 dBFS.
    const auto seconds = getNumber (arguments, "--seconds", 2.0, 0.0, error);
    const auto frequency = getNumber (arguments, "--freq", 1000.0, 0.0, error);
    const auto level = getNumber (arguments, "--level", -6.0, -200.0, error);
    if (! seconds.has_value() || ! frequency.has_value() || ! level.has_value())
        return std::nullopt;

    SignalSpec spec;
    spec.kind = *kind;
    spec.sampleRate = rate;
    // The signal is made at rate, which here is still the --rate value or 48000.
    spec.numChannels = channelsText.isNotEmpty() ? channelsText.getIntValue() : 2;
    // The length is rounded to whole samples: the default 2 s at 48000 Hz gives 96000.
    spec.numSamples = (int) std::lround (*seconds * rate);
    spec.frequency = *frequency;
    // -6 dBFS gives a linear peak of about 0.501; -200 and below map to 0.
    spec.peakLevel = juce::Decibels::decibelsToGain ((float) *level, -200.0f);
    return makeTestSignal (spec);
}

bool addNotes (const Arguments& arguments, double rate, juce::MidiBuffer& midi, juce::String& error)
{
    const auto found = arguments.options.find ("--note");
    if (found == arguments.options.end())
        return true;

    for (const auto& text : found->second)
    {
        // "0.5:45:100" splits into three fields, and a fourth field, if present, gives the length.
        const auto fields = juce::StringArray::fromTokens (text, ":", {});
        if (fields.size() < 3 || fields.size() > 4)
        {
            error = "--note takes TIME:NOTE:VELOCITY[:LENGTH], not " + text.quoted();
            return false;
        }

        const auto note = fields[1].getIntValue();
        const auto velocity = fields[2].getIntValue();
        // The time must not be negative. Note and velocity must lie between 0 and 127, because
        // isPositiveAndBelow accepts 0 to 127.
        if (! juce::isPositiveAndBelow (note, 128) || ! juce::isPositiveAndBelow (velocity, 128)
            || fields[0].getDoubleValue() < 0.0)
        {
            error = "--note: time must be at least 0, note and velocity 0 to 127 in " + text.quoted();
            return false;
        }

        // Without a fourth field the length is 0, so addNote adds no note-off.
        addNote (midi, rate, fields[0].getDoubleValue(), note, velocity,
                 fields.size() > 3 ? fields[3].getDoubleValue() : 0.0);
    }

    return true;
}

bool loadStateFile (PluginHost& host, const juce::String& path, juce::String& error)
{
    juce::MemoryBlock state;
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    // An empty file is refused as well as an unreadable one.
    if (! file.loadFileAsData (state) || state.isEmpty())
    {
        error = "cannot read the state file " + file.getFullPathName();
        return false;
    }

    // loadState returns nothing, so whether the plug-in accepted the data is not checked here.
    host.loadState (state);
    return true;
}

int runRender (const Arguments& arguments)
{
    juce::String error;

    // --out is checked before any input is built or any module is loaded.
    if (! arguments.has ("--out"))
        return fail ("render needs --out FILE", exitUsage);

    const auto setup = getProcessingSetup (arguments, error);
    if (! setup.has_value())
        return fail (error, exitUsage);

    // rate starts as --rate and is replaced by the file's rate when --in is given. That is why the
    // input is made before the notes, which need the final rate.
    auto rate = setup->rate;
    auto input = makeRenderInput (arguments, rate, error);
    if (! input.has_value())
        return fail (error, exitUsage);

    juce::MidiBuffer midi;
    if (! addNotes (arguments, rate, midi, error))
        return fail (error, exitUsage);

    auto host = PluginHost::create (getBundle (arguments), error);
    if (host == nullptr)
        return fail (error);

    // The state is loaded before the id=value settings, so settings override values from the
    // state.
    if (arguments.has ("--state") && ! loadStateFile (*host, arguments.get ("--state"), error))
        return fail (error);

    // The bus pair follows the input's channel count, so the render runs in mono or stereo to
    // match it.
    if (! host->applySettings (arguments.settings, error)
        || ! host->prepare (rate, setup->block, input->getNumChannels(), error))
        return fail (error);

    const auto output = host->render (*input, midi);
    // Messages are pumped after rendering so that the printed latency includes any change posted
    // during the render. The written output keeps the plug-in's latency; it is not shifted.
    host->pumpMessages (100);

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.get ("--out"));
    if (! writeFloatWav (outFile, output, rate, error))
        return fail (error);

    std::cout << "wrote " << outFile.getFullPathName() << ": " << output.getNumChannels() << " channel(s), "
              << output.getNumSamples() << " samples at " << rate << " Hz\n"
              << "latency: " << host->getLatencySamples() << " samples\n";
    return exitOk;
}

//==============================================================================
int runState (const Arguments& arguments)
{
    // words[0] is the subcommand and words[1] the file; any other shape is a usage error.
    if (arguments.words.size() != 2 || (arguments.words[0] != "save" && arguments.words[0] != "load"))
        return fail ("usage: state save FILE [id=value ...] | state load FILE", exitUsage);

    juce::String error;
    auto host = PluginHost::create (getBundle (arguments), error);
    if (host == nullptr)
        return fail (error);

    // The state file path resolves against the current directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.words[1]);

    if (arguments.words[0] == "save")
    {
        const auto setup = getProcessingSetup (arguments, error);
        if (! setup.has_value())
            return fail (error, exitUsage);

        // Settings are applied before prepare and then saved with the state; save always prepares
        // for stereo.
        if (! host->applySettings (arguments.settings, error) || ! host->prepare (setup->rate, setup->block, 2, error))
            return fail (error);

        // One block, so that the state is written as a processing instance holds it.
        juce::AudioBuffer<float> silence (2, setup->block);
        silence.clear();
        juce::MidiBuffer midi;
        host->processBlock (silence, midi);

        const auto state = host->saveState();
        // replaceWithData overwrites an existing file.
        if (! file.replaceWithData (state.getData(), state.getSize()))
            return fail ("cannot write " + file.getFullPathName());

        std::cout << "saved " << state.getSize() << " bytes to " << file.getFullPathName() << "\n";
        return exitOk;
    }

    // load takes only the file, so any id=value setting is a usage error.
    if (! arguments.settings.empty())
        return fail ("state load takes no settings", exitUsage);

    if (! loadStateFile (*host, arguments.words[1], error))
        return fail (error);

    // Prints the values as the plug-in displays them, without the details that info adds.
    printParameters (*host, false);
    return exitOk;
}

//==============================================================================
int runBench (const Arguments& arguments)
{
    // --list prints every scenario, not only the default set, and exits without loading a module
    // or checking other options.
    if (arguments.has ("--list"))
    {
        for (const auto& scenario : getAllBenchScenarios())
        {
            juce::StringArray settings;
            for (const auto& setting : scenario.settings)
                settings.add (setting.id + "=" + setting.value);

            std::cout << scenario.name.paddedRight (' ', 16) << scenario.description
                      << (settings.isEmpty() ? juce::String() : " (" + settings.joinIntoString (" ") + ")") << "\n";
        }

        return exitOk;
    }

    juce::String error;
    BenchOptions options;
    // The defaults come from BenchOptions, and the header below prints the final values.
    const auto rate = getNumber (arguments, "--rate", options.sampleRate, 1.0, error);
    const auto block = getNumber (arguments, "--block", options.blockSize, 1.0, error);
    const auto seconds = getNumber (arguments, "--seconds", options.secondsPerRun, 0.001, error);
    const auto runs = getNumber (arguments, "--runs", options.runs, 1.0, error);
    if (! rate.has_value() || ! block.has_value() || ! seconds.has_value() || ! runs.has_value())
        return fail (error, exitUsage);

    options.sampleRate = *rate;
    options.blockSize = (int) *block;
    options.secondsPerRun = *seconds;
    // --runs and --block are truncated to whole numbers, like --block elsewhere.
    options.runs = (int) *runs;

    std::vector<const BenchScenario*> chosen;
    // Every name must match a scenario; the first unknown name ends the command before any run.
    for (const auto& name : arguments.words)
    {
        const auto* scenario = findBenchScenario (name);
        if (scenario == nullptr)
            return fail ("unknown scenario " + name.quoted() + "; see bench --list", exitUsage);

        chosen.push_back (scenario);
    }

    // Without names, --all selects every scenario and otherwise the default set runs. When names
    // are given, --all is ignored.
    if (chosen.empty())
        for (const auto& scenario : arguments.has ("--all") ? getAllBenchScenarios() : getBenchScenarios())
            chosen.push_back (&scenario);

    std::cout << "real-time factor (seconds of stereo audio at " << options.sampleRate << " Hz per CPU second, block "
              << options.blockSize << ", median of " << options.runs << " runs of " << options.secondsPerRun << " s)\n";

    if (arguments.has ("--compare"))
    {
        const auto otherPath = arguments.get ("--compare");
        // --compare is a valued option, so an empty path can only come from an explicitly empty
        // argument.
        if (otherPath.isEmpty())
            return fail ("--compare needs a .vst3 bundle", exitUsage);

        const auto other = juce::File::getCurrentWorkingDirectory().getChildFile (otherPath);
        std::cout << "  " << juce::String ("scenario").paddedRight (' ', 16)
                  << juce::String ("this").paddedLeft (' ', 8) << juce::String ("other").paddedLeft (' ', 8)
                  << juce::String ("speed-up").paddedLeft (' ', 10) << "   (other: " << other.getFullPathName()
                  << ")\n";

        for (const auto* scenario : chosen)
        {
            // The first scenario that fails ends the command. The rows already printed stay in the
            // output.
            const auto result = compareBenchScenario (getBundle (arguments), other, *scenario, options, error);
            if (! result.has_value())
                return fail (scenario->name + ": " + error);

            std::cout << "  " << result->name.paddedRight (' ', 16)
                      << juce::String (result->measured.medianRealTimeFactor, 1).paddedLeft (' ', 8)
                      << juce::String (result->other.medianRealTimeFactor, 1).paddedLeft (' ', 8)
                      << (juce::String (result->medianSpeedUp, 2) + "x").paddedLeft (' ', 10) << "\n"
                      << std::flush;
        }

        return exitOk;
    }

    for (const auto* scenario : chosen)
    {
        // Each scenario loads the bundle through runBenchScenario; only the median real-time
        // factor is printed.
        const auto result = runBenchScenario (getBundle (arguments), *scenario, options, error);
        if (! result.has_value())
            return fail (scenario->name + ": " + error);

        std::cout << "  " << result->name.paddedRight (' ', 16) << juce::String (result->medianRealTimeFactor, 1)
                  << "\n";
    }

    return exitOk;
}

//==============================================================================
int runScreenshot (const Arguments& arguments)
{
    // --out is checked before anything is loaded.
    if (! arguments.has ("--out"))
        return fail ("screenshot needs --out FILE", exitUsage);

    juce::String error;
    const auto setup = getProcessingSetup (arguments, error);
    // --wait must be at least 0 ms. --drawer defaults to -1, meaning no drawer click, and its
    // upper limit of 2 is checked below.
    const auto wait = getNumber (arguments, "--wait", 800.0, 0.0, error);
    const auto drawer = getNumber (arguments, "--drawer", -1.0, -1.0, error);
    // When only the --drawer upper limit fails, error is still empty, so the fixed drawer text is
    // reported instead.
    if (! setup.has_value() || ! wait.has_value() || ! drawer.has_value() || *drawer > 2.0)
        return fail (error.isNotEmpty() ? error : juce::String ("--drawer takes 0, 1 or 2"), exitUsage);

    auto host = PluginHost::create (getBundle (arguments), error);
    if (host == nullptr)
        return fail (error);

    if (arguments.has ("--state") && ! loadStateFile (*host, arguments.get ("--state"), error))
        return fail (error);

    // The UI scale is written into the module's state after --state is loaded, so it overrides the
    // stored scale.
    if (arguments.has ("--ui-scale")
        && ! setPluginStateProperty (*host, "ui_scale", arguments.get ("--ui-scale").getDoubleValue()))
        return fail ("cannot set the UI scale in the module's state");

    // Settings go in before prepare, as for the other commands.
    if (! host->applySettings (arguments.settings, error) || ! host->prepare (setup->rate, setup->block, 2, error))
        return fail (error);

    // A second of a sine, so the window shows a running instance.
    SignalSpec spec;
    spec.sampleRate = setup->rate;
    spec.numChannels = 2;
    // A sample count equal to the rate gives one second.
    spec.numSamples = (int) setup->rate;
    spec.peakLevel = 0.5f;
    // The rendered audio is discarded.
    [[maybe_unused]] const auto rendered = host->render (makeTestSignal (spec));

    auto window = EditorWindow::open (host->getInstance(), error);
    if (window == nullptr)
        return fail (error);

    // A loaded machine can take far longer than the wait to draw the window.
    const auto waitUntilDrawn = [&] { return host->pumpMessagesUntil ([&] { return window->hasPainted(); }, 20000); };
    // The fixed wait runs first, then waitUntilDrawn allows up to 20 s more for the first paint.
    host->pumpMessages (juce::roundToInt (*wait));
    if (! waitUntilDrawn())
        return fail ("the editor did not draw its window within 20 s");

    if (*drawer >= 0.0)
    {
        // The column footers are the drawer tabs: click one away from its power button.
        const auto bounds = window->getScreenBounds();
        // Editor coordinates use a 1900-wide space, and scale maps them to the window's real
        // width: a window 2850 pixels wide gives 1.5.
        const auto scale = (float) bounds.getWidth() / 1900.0f;
        // In editor units, the click for column N lies at x = 633 N + 400 and y = 928; drawer 1
        // gives x = 1033.
        const auto x = (633.0f * (float) *drawer + 400.0f) * scale;
        if (! window->click ({ juce::roundToInt (x), juce::roundToInt (928.0f * scale) }))
            return fail ("cannot click into the window (X test extension missing)");

        // 400 ms of messages after each click, so the editor reacts before the next click or the
        // capture.
        host->pumpMessages (400);
    }

    if (const auto clicks = arguments.options.find ("--click"); clicks != arguments.options.end())
    {
        const auto scale = (float) window->getScreenBounds().getWidth() / 1900.0f;

        for (const auto& text : clicks->second)
        {
            const auto fields = juce::StringArray::fromTokens (text, ",", {});
            // Only digits, commas and points are allowed, so negative or signed coordinates are
            // refused. A third field other than "2" gives a single click.
            if (fields.size() < 2 || fields.size() > 3 || ! text.containsOnly ("0123456789,."))
                return fail ("--click takes X,Y or X,Y,2, not " + text.quoted(), exitUsage);

            // Click coordinates are scaled the same way as the drawer click.
            const juce::Point<int> point (juce::roundToInt (fields[0].getFloatValue() * scale),
                                          juce::roundToInt (fields[1].getFloatValue() * scale));
            if (! window->click (point, fields.size() == 3 && fields[2] == "2"))
                return fail ("cannot click into the window (X test extension missing)");

            host->pumpMessages (400);
        }
    }

    // A click may have resized the window: it is drawn again first.
    if (! waitUntilDrawn())
        return fail ("the editor did not draw its window within 20 s");

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.get ("--out"));
    auto area = window->getScreenBounds();
    // --screen widens the capture to the bounds of all displays together.
    if (arguments.has ("--screen"))
        area = juce::Desktop::getInstance().getDisplays().getTotalBounds (false);

    if (! captureScreenArea (area, out, error))
        return fail (error);

    // The editor window is closed and messages are pumped before the final line, and before the
    // host goes out of scope.
    window.reset();
    host->pumpMessages (50);

    std::cout << "wrote " << out.getFullPathName() << ": " << area.getWidth() << " x " << area.getHeight()
              << " pixels\n";
    return exitOk;
}

} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // The GUI initialiser sets up JUCE, including the message manager on this thread, which every
    // PluginHost call and the editor window run on.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The logger lives for the whole of main.
    const ScopedHarnessLogger logger;

    juce::String error;
    const auto arguments = parseArguments (argc, argv, error);
    if (! arguments.has_value())
        return fail (error, exitUsage);

    // help, --help or a missing command all print the help text. Only a missing command without
    // --help exits with the usage code 2.
    if (arguments->command == "help" || arguments->has ("--help") || arguments->command.isEmpty())
    {
        std::cout << helpText;
        return arguments->command.isEmpty() && ! arguments->has ("--help") ? exitUsage : exitOk;
    }

    // Unknown commands are refused before any module is loaded.
    if (arguments->command != "render" && arguments->command != "state" && arguments->command != "bench"
        && arguments->command != "info" && arguments->command != "screenshot")
        return fail ("unknown command " + arguments->command.quoted() + "; see korvalith-host help", exitUsage);

    // Only state and bench take plain words; for any other command the first stray word is
    // reported.
    if (arguments->command != "state" && arguments->command != "bench" && ! arguments->words.isEmpty())
        return fail ("unexpected argument " + arguments->words[0].quoted(), exitUsage);

    if (arguments->command == "info")
        return runInfo (*arguments);

    if (arguments->command == "render")
        return runRender (*arguments);

    if (arguments->command == "state")
        return runState (*arguments);

    if (arguments->command == "screenshot")
        return runScreenshot (*arguments);

    // bench is the only command left at this point.
    return runBench (*arguments);
}
