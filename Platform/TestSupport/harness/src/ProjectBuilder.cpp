/*
 * Builds the XML text of a test project from calls that each add one component, member, property
 * or wire. Each call appends to a list and returns the builder, so the calls can be chained, and
 * text() renders the lists once at the end. property() and textProperty() attach to members
 * already added, so they must come after the member() call they name. Pins appear everywhere as
 * "Pin N". All attribute values pass through the same escaping.
 */
#include "bvtest/ProjectBuilder.h"

namespace bvtest {

namespace {

// Replaces the four characters that would end or break a double-quoted XML attribute; other
// characters, apostrophes included, are copied as they are, e.g. a<"b" becomes a&lt;&quot;b&quot;.
std::string escaped(std::string const& text)
{
    std::string out;
    for (char const c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Gives a leading space and a double-quoted, escaped value, e.g. Name and "a&b" give
// Name="a&amp;b".
std::string attribute(char const* name, std::string const& value)
{
    return std::string(" ") + name + "=\"" + escaped(value) + "\"";
}

// The project refers to pins by this name, so wires and pin lists must both use it: pin 101 is
// "Pin 101".
std::string pinName(int pin)
{
    return "Pin " + std::to_string(pin);
}

// An empty list gives no element at all rather than an empty one; otherwise each pin becomes one
// tag carrying both its name and its number as Index.
std::string pins(char const* list, char const* tag, std::vector<int> const& numbers)
{
    if (numbers.empty())
        return "";
    std::string text = std::string("      <") + list + ">\n";
    for (int const pin : numbers)
        text += std::string("        <") + tag + attribute("Name", pinName(pin)) +
            attribute("Index", std::to_string(pin)) + "/>\n";
    return text + "      </" + list + ">\n";
}

} // namespace

ProjectBuilder& ProjectBuilder::component(std::string const& reference, std::string const& classId,
                                          std::string const& module, std::string const& directory,
                                          std::vector<int> const& inputs,
                                          std::vector<int> const& outputs)
{
    m_Components.push_back({reference, classId, module, directory, inputs, outputs});
    return *this;
}

// Fixes the module to the test component library and keeps the folder as the
// "$(BV_TEST_COMPONENTS)" reference, which TestAssembly sets up under that name with the test
// component directory.
ProjectBuilder& ProjectBuilder::testComponent(std::string const& reference, std::string const& classId,
                                              std::vector<int> const& inputs,
                                              std::vector<int> const& outputs)
{
    return component(reference, classId, "BvTestComponents", "$(BV_TEST_COMPONENTS)", inputs,
                     outputs);
}

// A root member is listed twice in the output, once in the member list and once under RootMembers;
// properties start empty and are filled by the calls below.
ProjectBuilder& ProjectBuilder::member(std::string const& name, std::string const& reference,
                                       std::string const& branch, bool root)
{
    m_Members.push_back({name, reference, branch, root, {}, {}});
    return *this;
}

// Matches members by name, so an unknown name adds nothing and a name used by several members adds
// the property to each of them.
ProjectBuilder& ProjectBuilder::property(std::string const& member, std::string const& name,
                                         std::string const& value)
{
    for (Member& entry : m_Members)
        if (entry.name == member)
            entry.properties.emplace_back(name, value);
    return *this;
}

// Same matching as property(), but the value is rendered as a text entry rather than as an
// attribute.
ProjectBuilder& ProjectBuilder::textProperty(std::string const& member, std::string const& name,
                                             std::string const& text)
{
    for (Member& entry : m_Members)
        if (entry.name == member)
            entry.texts.emplace_back(name, text);
    return *this;
}

ProjectBuilder& ProjectBuilder::wire(std::string const& source, int output,
                                     std::string const& destination, int input)
{
    m_Wires.push_back({source, output, destination, input});
    return *this;
}

// Each member yields one Group in the "Test" profile, even when it has no properties, so every
// member gets a group under the profile the project selects.
std::string ProjectBuilder::text(std::string const& assembly) const
{
    std::string members, roots, groups, wires, components;
    for (Member const& m : m_Members) {
        members += "        <Member" + attribute("Name", m.name) + attribute("Branch", m.branch) +
            attribute("Reference", m.reference) + "/>\n";
        if (m.root)
            roots += "        <Member" + attribute("Name", m.name) + "/>\n";
        groups += "      <Group" + attribute("Name", m.name) + " Link=\"None\" AccessFlags=\"0\">\n";
        // A plain property takes its value as both the current and the default setting.
        for (auto const& [name, value] : m.properties)
            groups += "        <Property" + attribute("Name", name) + " AccessFlags=\"0\"" +
                attribute("Current", value) + attribute("Default", value) + "/>\n";
        // A text property keeps "0" as its current and default value and carries the text in a
        // single Value at index 0.
        for (auto const& [name, text] : m.texts)
            groups += "        <Property" + attribute("Name", name) +
                " AccessFlags=\"0\" Current=\"0\" Default=\"0\">\n          <Value Index=\"0\"" +
                attribute("Text", text) + "/>\n        </Property>\n";
        groups += "      </Group>\n";
    }
    for (Wire const& w : m_Wires)
        wires += "        <Wire" + attribute("Source", w.source) + attribute("Out", pinName(w.output)) +
            attribute("Destination", w.destination) + attribute("In", pinName(w.input)) + "/>\n";
    for (Component const& c : m_Components)
        components += "    <Component" + attribute("Name", c.reference) + attribute("BVCID", c.classId) +
            attribute("Module", c.module) + attribute("Path", c.directory) + ">\n" +
            pins("Inputs", "Input", c.inputs) + pins("Outputs", "Output", c.outputs) +
            "    </Component>\n";
    // The assembly name appears both as the selected assembly and as the assembly itself, and the
    // segment selects the "Test" profile that holds the groups built above.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project>\n"
           "  <AssemblyContainerSection>\n    <SelectedAssembly" + attribute("Name", assembly) +
        "/>\n  </AssemblyContainerSection>\n"
        "  <AssemblySection>\n    <Assembly" + attribute("Name", assembly) + ">\n"
        "      <ProfileList>\n        <Segment Name=\"Test\" Scope=\"Local\" "
        "CurrentProfileName=\"Test\" CurrentProfileKind=\"Test\">\n"
        "          <Profile Kind=\"Test\"/>\n        </Segment>\n      </ProfileList>\n"
        "      <MemberList>\n" + members + "      </MemberList>\n"
        "      <ConnectionList>\n" + wires + "      </ConnectionList>\n"
        "      <RootMembers>\n" + roots + "      </RootMembers>\n    </Assembly>\n"
        "  </AssemblySection>\n  <ComponentsSection>\n" + components + "  </ComponentsSection>\n"
        "  <ProfilesSection>\n    <Profile Name=\"None\" Kind=\"None\"/>\n"
        "    <Profile Name=\"Test\" Kind=\"Test\">\n" + groups + "    </Profile>\n"
        "  </ProfilesSection>\n  <ConfigurationSection/>\n</Project>\n";
}

} // namespace bvtest
