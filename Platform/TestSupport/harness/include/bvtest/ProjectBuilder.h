#pragma once

#include <string>
#include <vector>

namespace bvtest {

// Writes the text of a project file with one assembly: the component entries
// (class identifier, library, pins), the members with their branches and
// profile values, the wires and the root members. Pins are named "Pin <n>".
class ProjectBuilder
{
public:
    // module as the project names it ("BvTestComponents"), directory the
    // library's folder (environment variables as "$(NAME)" are expanded by
    // the engine).
    ProjectBuilder& component(std::string const& reference, std::string const& classId,
                              std::string const& module, std::string const& directory,
                              std::vector<int> const& inputs, std::vector<int> const& outputs);
    // A class of the test component library.
    ProjectBuilder& testComponent(std::string const& reference, std::string const& classId,
                                  std::vector<int> const& inputs, std::vector<int> const& outputs);
    ProjectBuilder& member(std::string const& name, std::string const& reference,
                           std::string const& branch, bool root = false);
    // A profile value of a member, loaded at initialisation.
    ProjectBuilder& property(std::string const& member, std::string const& name,
                             std::string const& value);
    // A profile value of a text parameter (BV_TEXT), which keeps its text in
    // a "Value" child of the property.
    ProjectBuilder& textProperty(std::string const& member, std::string const& name,
                                 std::string const& text);
    ProjectBuilder& wire(std::string const& source, int output, std::string const& destination,
                         int input);

    std::string text(std::string const& assembly = "Test") const;

private:
    struct Component
    {
        std::string reference, classId, module, directory;
        std::vector<int> inputs, outputs;
    };
    struct Member
    {
        std::string name, reference, branch;
        bool root;
        std::vector<std::pair<std::string, std::string>> properties;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    struct Wire
    {
        std::string source;
        int output;
        std::string destination;
        int input;
    };

    std::vector<Component> m_Components;
    std::vector<Member> m_Members;
    std::vector<Wire> m_Wires;
};

} // namespace bvtest
