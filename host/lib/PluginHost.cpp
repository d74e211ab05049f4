/*
 * Hosts one VST3 instance for tests and the console harness. create() scans the bundle with
 * juce::VST3PluginFormat and instantiates the first class found. prepare() fixes a mono or stereo
 * bus pair, the rate and the block size. render() then feeds a whole signal through processBlock
 * in prepared-size slices, reusing blockBuffer and blockMidi. Parameters are addressed by readable
 * or numeric ID: findParameter maps a readable ID to its hashed VST3 ID, and toNormalised turns a
 * value in the parameter's own units into 0-1, refusing values the plug-in would clamp. The
 * prepared flag pairs prepare with release, so releaseResources is only called on a prepared
 * instance.
 */
#include "lib/PluginHost.h"

#include "lib/ModuleInfo.h"

#include <cmath>

namespace korvalith::host
{

namespace
{
// Accepts at most one leading sign and then at least one decimal digit, after trimming: " -12",
// "+3" and "0" pass, while "-", "1.0" and "" do not.
[[nodiscard]] bool isInteger (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;
    return digits.isNotEmpty() && digits.containsOnly ("0123456789");
}

// A loose check for numeric-looking text: only digits, '.', signs and exponent letters, with at
// least one digit. "1e-3" and "-0.5" pass, "abc" and "-" fail. The order of the characters is not
// checked; the real parse is left to getDoubleValue or to the plug-in.
[[nodiscard]] bool isNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789.-+eE") && trimmed.containsAnyOf ("0123456789");
}

/** The smallest step a displayed number shows: 1 for "50", 0.1 for "-3.0", 0.01 for "110.00". */
[[nodiscard]] double displayResolution (const juce::String& shown)
{
    // Text without a point, such as "50" or "On", shows whole steps.
    const auto point = shown.indexOfChar ('.');
    if (point < 0)
        return 1.0;

    // Only the digits right after the point are counted, so a unit suffix ends the count: "12.50
    // dB" gives 2 decimals and a step of 0.01.
    const auto decimals = shown.substring (point + 1).initialSectionContainingOnly ("0123456789").length();
    return std::pow (10.0, -decimals);
}

// Walks the tree depth-first, parent before children, and appends every "id" attribute value.
// Duplicates are kept; the caller's map later keeps one entry per VST3 ID.
void collectIdAttributes (const juce::XmlElement& element, juce::StringArray& ids)
{
    if (element.hasAttribute ("id"))
        ids.add (element.getStringAttribute ("id"));

    for (auto* child : element.getChildIterator())
        collectIdAttributes (*child, ids);
}
} // namespace

//==============================================================================
std::optional<ParameterSetting> parseParameterSetting (const juce::String& text)
{
    // The split is at the first '=', so the value may itself hold '=': "a=b=c" gives id "a" and
    // value "b=c". A leading '=' (index 0) or no '=' (-1) is refused.
    const auto equals = text.indexOfChar ('=');
    if (equals <= 0)
        return std::nullopt;

    // Both sides are trimmed, so " gain = 3 " gives id "gain" and value "3". A side made only of
    // spaces ends up empty and is refused below.
    ParameterSetting setting { text.substring (0, equals).trim(), text.substring (equals + 1).trim() };
    if (setting.id.isEmpty() || setting.value.isEmpty())
        return std::nullopt;

    return setting;
}

juce::uint32 vst3ParameterIdFor (const juce::String& parameterId) noexcept
{
    // The bypass is matched before hashing because its ID is fixed rather than derived from the
    // string.
    if (parameterId == "byps")
        return kClientBypassParameterId;

    // Clearing the top bit keeps the result within the positive signed 32-bit range. findParameter
    // compares the decimal text of this number with each hosted parameter's ID string.
    return (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
}

void addNote (juce::MidiBuffer& midi, double sampleRate, double timeSeconds, int noteNumber, int velocity,
              double lengthSeconds)
{
    // Out-of-range note numbers are clamped rather than refused: 130 becomes 127. Positions are
    // rounded sample indices; at 48000 Hz, 0.5 s is sample 24000.
    const auto note = juce::jlimit (0, 127, noteNumber);
    const auto start = (int) std::lround (timeSeconds * sampleRate);
    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) juce::jlimit (0, 127, velocity)), start);

    // A length of 0 or less adds no note-off, so the note stays on. With a start of 0.5 s and a
    // length of 0.25 s at 48000 Hz, the note-off lands at sample 36000.
    if (lengthSeconds > 0.0)
        midi.addEvent (juce::MidiMessage::noteOff (1, note),
                       (int) std::lround ((timeSeconds + lengthSeconds) * sampleRate));
}

//==============================================================================
std::unique_ptr<PluginHost> PluginHost::create (const juce::File& bundle, juce::String& error)
{
    // A missing path is reported here by name, before the format scans anything.
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    auto format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
#if JUCE_WINDOWS
    // The framework's Windows hosting opens the library inside a bundle, not the bundle folder.
    format->findAllTypesForFile (types, getModuleBinary (bundle).getFullPathName());
#else
    // Outside Windows the bundle folder itself is handed to the format's scan.
    format->findAllTypesForFile (types, bundle.getFullPathName());
#endif

    // An empty list means the scan found no class to host.
    if (types.isEmpty())
    {
        error = "no VST3 class found in " + bundle.getFullPathName();
        return nullptr;
    }

    // The initial rate and block size are replaced by prepare().
    auto instance = format->createInstanceFromDescription (*types[0], 48000.0, 512, error);
    // createInstanceFromDescription fills error itself on failure, so nothing is added here. Only
    // the first class found, types[0], is ever instantiated.
    if (instance == nullptr)
        return nullptr;

    // std::make_unique cannot reach the private constructor, so the host is allocated with new and
    // wrapped directly.
    return std::unique_ptr<PluginHost> (new PluginHost (std::move (format), std::move (instance)));
}

PluginHost::PluginHost (std::unique_ptr<juce::VST3PluginFormat> formatToUse,
                        std::unique_ptr<juce::AudioPluginInstance> instanceToUse)
    : format (std::move (formatToUse))
    , instance (std::move (instanceToUse))
{
}

PluginHost::~PluginHost()
{
    // release first, so that a prepared instance gets releaseResources before it is destroyed. The
    // instance is then reset in the destructor body, ahead of format and the buffers.
    release();
    instance.reset();
}

//==============================================================================
bool PluginHost::supportsLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Ends processing first. After this call the host is unprepared, and prepare must run again
    // before processBlock or render.
    release();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    // Only one main input and one main output bus are described. The query leaves the instance's
    // current layout unchanged.
    return instance->checkBusesLayoutSupported (layout);
}

bool PluginHost::prepare (double sampleRate, int blockSize, int numChannels, juce::String& error)
{
    // Only mono and stereo are accepted, because canonicalChannelSet below builds the bus pair
    // from the count. A rate of 0 or a block size of 0 fails here, before anything is released.
    if (sampleRate <= 0.0 || blockSize < 1 || numChannels < 1 || numChannels > 2)
    {
        error = "invalid rate, block size or channel count";
        return false;
    }

    // Releasing before the new layout and prepareToPlay makes prepare repeatable: a second call
    // ends the first preparation before starting again.
    release();

    // canonicalChannelSet gives mono for 1 and stereo for 2. The same set is used for the input
    // and the output.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    // On refusal the host is left released, because of the release above; prepared stays false.
    if (! instance->setBusesLayout (layout))
    {
        error = "the plug-in refuses " + set.getDescription() + " in and out";
        return false;
    }

    instance->setNonRealtime (false);
    instance->prepareToPlay (sampleRate, blockSize);

    // blockBuffer is sized once here, so render can wrap it slice by slice without allocating.
    // blockMidi reserves 4096 bytes of event space.
    blockBuffer.setSize (numChannels, blockSize);
    blockMidi.ensureSize (4096);
    // render and the getters read these values. After release they keep their last values; only
    // prepared is reset.
    prepared = true;
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
    preparedChannels = numChannels;
    return true;
}

void PluginHost::release()
{
    // releaseResources runs at most once per prepare: a second release finds prepared false and
    // does nothing.
    if (prepared)
        instance->releaseResources();

    prepared = false;
}

//==============================================================================
juce::HostedAudioProcessorParameter* PluginHost::findParameter (const juce::String& id) const
{
    // A numeric ID is compared as given, after trimming; any other text is hashed as
    // vst3ParameterIdFor does it. Either way the comparison is with the hosted parameter's ID
    // string. For example, "byps" becomes the decimal text of kClientBypassParameterId.
    const auto wanted = isInteger (id) ? id.trim() : juce::String (vst3ParameterIdFor (id));

    // A linear search over all parameters. Entries that are not HostedAudioProcessorParameter are
    // skipped, and the first match wins.
    for (auto* parameter : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                return hosted;

    return nullptr;
}

std::optional<float> PluginHost::toNormalised (const juce::HostedAudioProcessorParameter& parameter,
                                               const juce::String& value, juce::String& error) const
{
    // The name is used only in the error texts.
    const auto name = parameter.getName (128);
    const auto numSteps = parameter.getNumSteps();

    // Only discrete parameters with at least two steps take this path, so numSteps - 1 is never 0.
    // With 3 steps, the states map to 0, 0.5 and 1.
    if (parameter.isDiscrete() && numSteps >= 2)
    {
        // A stepped parameter: state k of n sits at k / (n - 1). Match its texts first, then an index.
        for (int k = 0; k < numSteps; ++k)
        {
            const auto normalised = (float) k / (float) (numSteps - 1);
            // Texts are compared ignoring case, so "on" matches "On". A text match wins over an
            // index: a state whose text is "1" is chosen by that text, not as index 1.
            if (parameter.getText (normalised, 128).equalsIgnoreCase (value.trim()))
                return normalised;
        }

        // isPositiveAndBelow accepts 0 to numSteps - 1. With 4 steps, "2" gives 2 / 3, about
        // 0.667.
        if (isInteger (value) && juce::isPositiveAndBelow (value.getIntValue(), numSteps))
            return (float) value.getIntValue() / (float) (numSteps - 1);

        // The error lists every state as its index and quoted text, such as 0 "Off", 1 "On".
        juce::StringArray texts;
        for (int k = 0; k < numSteps; ++k)
            texts.add (juce::String (k) + " " + parameter.getText ((float) k / (float) (numSteps - 1), 128).quoted());

        error = "\"" + name + "\" takes one of " + texts.joinIntoString (", ") + "; not " + value.quoted();
        return std::nullopt;
    }

    // A continuous parameter needs bare numeric text. A value with a unit suffix, such as "3 dB",
    // fails this check.
    if (! isNumber (value))
    {
        error = "\"" + name + "\" takes a number, not " + value.quoted();
        return std::nullopt;
    }

    // The plug-in's own text-to-value conversion applies its range and skew. The result is clamped
    // to 0-1 before it is turned back into text.
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getValueForText (value.trim()));
    const auto shown = parameter.getText (normalised, 128).trim();

    // The plug-in clamps what it cannot represent: a value that does not come back (rounded to
    // the precision the plug-in shows) was out of range.
    if (! isNumber (shown.initialSectionContainingOnly ("0123456789.-+eE"))
        || std::abs (shown.getDoubleValue() - value.getDoubleValue()) > 0.5 * displayResolution (shown) * 1.000001)
    {
        // The tolerance is half the shown step, widened by one part in a million: a shown "110.00"
        // accepts 110.004 but not 110.006. Likewise, if "30" comes back as "24.0", the difference
        // of 6 is over 0.05 and the value is refused.
        error = "\"" + name + "\" cannot take " + value + " (it would be " + shown + ")";
        return std::nullopt;
    }

    return normalised;
}

bool PluginHost::setParameter (const juce::String& id, const juce::String& value, juce::String& error)
{
    auto* parameter = findParameter (id);
    if (parameter == nullptr)
    {
        error = "no parameter " + id.quoted();
        return false;
    }

    // toNormalised fills error when it refuses a value, so that text is passed straight on.
    const auto normalised = toNormalised (*parameter, value, error);
    if (! normalised.has_value())
        return false;

    // setValue is reached only after the value has passed every check, so a refused value leaves
    // the parameter unchanged.
    parameter->setValue (*normalised);
    return true;
}

bool PluginHost::applySettings (const std::vector<ParameterSetting>& settings, juce::String& error)
{
    // Settings apply in order, so a repeated ID ends with its last value. Settings applied before
    // a failing one stay applied.
    for (const auto& setting : settings)
        if (! setParameter (setting.id, setting.value, error))
            return false;

    return true;
}

juce::String PluginHost::getParameterText (const juce::AudioProcessorParameter& parameter) const
{
    // getValue is the current normalised value, and 128 caps the length of the text.
    return parameter.getText (parameter.getValue(), 128);
}

std::map<juce::uint32, juce::String> PluginHost::getReadableParameterIds()
{
    std::map<juce::uint32, juce::String> ids;
    // "byps" is always a candidate, because the client bypass has no entry in the plug-in's state.
    juce::StringArray candidates { "byps" };

    // The saved block is parsed as JUCE binary XML. Its IComponent child holds the component state
    // as base64 text, which is itself parsed as binary XML below.
    const auto state = saveState();
    if (auto head = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        if (auto* component = head->getChildByName ("IComponent"))
        {
            juce::MemoryBlock componentState;
            componentState.fromBase64Encoding (component->getAllSubText());

            // If the decoded component state does not parse, no id attribute is collected and only
            // "byps" can be named.
            if (auto pluginState =
                    juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize()))
                collectIdAttributes (*pluginState, candidates);
        }
    }

    // Each candidate is resolved through findParameter, so only ids whose hash matches a listed
    // parameter are kept. The key is the parameter's ID string read as an integer; when two
    // candidates share a key, the later one wins.
    for (const auto& candidate : candidates)
        if (auto* parameter = findParameter (candidate))
            ids[(juce::uint32) parameter->getParameterID().getLargeIntValue()] = candidate;

    return ids;
}

//==============================================================================
void PluginHost::processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    // The jasserts only check in debug builds. In release builds the block goes to the instance
    // unchecked, so callers must keep within the prepared size and channel count.
    jassert (prepared);
    jassert (block.getNumSamples() <= preparedBlockSize);
    instance->processBlock (block, midi);
}

juce::AudioBuffer<float> PluginHost::render (const juce::AudioBuffer<float>& input, const juce::MidiBuffer& midi)
{
    jassert (prepared);

    const auto length = input.getNumSamples();
    const auto channels = input.getNumChannels();
    // output is not cleared here, because the loop below writes every sample of every channel,
    // either by copying or by clearing.
    juce::AudioBuffer<float> output (channels, length);

    // Slices of preparedBlockSize samples, the last one shorter: 1000 samples with block 512 give
    // slices 0-511 and 512-999, a count of 488.
    for (int start = 0; start < length; start += preparedBlockSize)
    {
        const auto count = juce::jmin (preparedBlockSize, length - start);
        // The block wraps blockBuffer's memory with only count samples. It allocates nothing, and
        // the plug-in sees the short last slice at its true length.
        juce::AudioBuffer<float> block (blockBuffer.getArrayOfWritePointers(), preparedChannels, count);

        for (int channel = 0; channel < preparedChannels; ++channel)
        {
            // Input channels beyond the prepared count are dropped. Prepared channels beyond the
            // input's count are fed silence.
            if (channel < channels)
                block.copyFrom (channel, 0, input, channel, start, count);
            else
                block.clear (channel, 0, count);
        }

        blockMidi.clear();
        // Only events in [start, start + count) are copied, shifted by -start to become
        // block-relative. A note at sample 600 with block 512 lands at 88 in the second block.
        blockMidi.addEvents (midi, start, count, -start);
        processBlock (block, blockMidi);

        for (int channel = 0; channel < channels; ++channel)
        {
            // Output channels beyond the prepared count come back silent.
            if (channel < preparedChannels)
                output.copyFrom (channel, start, block, channel, 0, count);
            else
                output.clear (channel, start, count);
        }
    }

    return output;
}

//==============================================================================
void PluginHost::pumpMessages (int milliseconds)
{
    // Runs the JUCE message loop on the calling thread for the given time, delivering whatever the
    // plug-in posted, such as latency changes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool PluginHost::pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    // jmax turns a negative timeout into 0, which still checks the condition once before giving
    // up.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

    for (;;)
    {
        // The condition is tested before each 10 ms pump, so a condition that is already true
        // returns without pumping at all.
        if (condition())
            return true;

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        pumpMessages (10);
    }
}

int PluginHost::waitForLatency (int expectedSamples, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

    for (;;)
    {
        // The pump comes before the first check, so even a latency that already matches costs one
        // 5 ms pump. A timeout of 0 pumps once and returns.
        pumpMessages (5);

        // The latency is returned whether or not it reached the expectation; the caller compares
        // it.
        if (getLatencySamples() == expectedSamples || juce::Time::getMillisecondCounter() >= end)
            return getLatencySamples();
    }
}

//==============================================================================
juce::MemoryBlock PluginHost::saveState()
{
    juce::MemoryBlock state;
    // The format's wrapper fills the block; getReadableParameterIds relies on its XML layout.
    instance->getStateInformation (state);
    return state;
}

void PluginHost::loadState (const juce::MemoryBlock& state)
{
    // The block's size is cast to int for setStateInformation.
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

} // namespace korvalith::host
