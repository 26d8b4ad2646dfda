/*
 * Supplies a whole project document as a raw XML string literal for the assembly container tests.
 * Each call builds a new std::string. PipelineTest passes the result of pipelineProject to
 * useProject before initialising the container, and its parameter checks can read back the
 * ProfilesSection values.
 */
#pragma once

#include <string>

// Project files of the assembly container tests.
namespace actest {

// A project over the engine's test components. Branch "Decode" runs
// Source -> Pass -> Sink in "Decode: Pass" and Source -> Sink in "Decode:
// Direct"; Source and Sink are the same members in both. The segment
// "Source" chooses between the profiles "Small" and "Large".
inline std::string pipelineProject()
{
    // Each Wire's Out and In name an Output or Input declared on the referenced Component in
    // ComponentsSection, so renaming a pin means changing both places. Both assemblies start with
    // the Source segment on "Small", whose Source group sets Packet Size to 376 against a Default
    // of 188. A segment switched to "Large" gets 1316 instead. The Pass and Sink groups are empty,
    // so those members get no values from these profiles. Path is given through the
    // BV_TEST_COMPONENTS variable rather than as a fixed folder.
    return R"XML(<?xml version="1.0" encoding="UTF-8"?>
<Project>
  <AssemblyContainerSection>
    <SelectedAssembly Name="Decode: Pass"/>
  </AssemblyContainerSection>
  <AssemblySection>
    <Assembly Name="Decode: Pass">
      <ProfileList>
        <Segment Name="Source" Scope="Local" CurrentProfileName="Small" CurrentProfileKind="Source">
          <Profile Kind="Source"/>
        </Segment>
      </ProfileList>
      <MemberList>
        <Member Name="Source" Branch="Decode" Reference="Test Source"/>
        <Member Name="Pass" Branch="Decode" Reference="Test Pass"/>
        <Member Name="Sink" Branch="Decode" Reference="Test Sink"/>
      </MemberList>
      <ConnectionList>
        <Wire Source="Source" Out="Out" Destination="Pass" In="In"/>
        <Wire Source="Pass" Out="Out" Destination="Sink" In="In"/>
      </ConnectionList>
      <RootMembers>
        <Member Name="Source"/>
      </RootMembers>
    </Assembly>
    <Assembly Name="Decode: Direct">
      <ProfileList>
        <Segment Name="Source" Scope="Local" CurrentProfileName="Small" CurrentProfileKind="Source">
          <Profile Kind="Source"/>
        </Segment>
      </ProfileList>
      <MemberList>
        <Member Name="Source" Branch="Decode" Reference="Test Source"/>
        <Member Name="Sink" Branch="Decode" Reference="Test Sink"/>
      </MemberList>
      <ConnectionList>
        <Wire Source="Source" Out="Out" Destination="Sink" In="In"/>
      </ConnectionList>
      <RootMembers>
        <Member Name="Source"/>
      </RootMembers>
    </Assembly>
  </AssemblySection>
  <ComponentsSection>
    <Component Name="Test Source" BVCID="CID_BvTest.Source" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)">
      <Outputs>
        <Output Name="Out" Index="1"/>
      </Outputs>
    </Component>
    <Component Name="Test Pass" BVCID="CID_BvTest.Pass" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)">
      <Inputs>
        <Input Name="In" Index="1"/>
      </Inputs>
      <Outputs>
        <Output Name="Out" Index="1"/>
      </Outputs>
    </Component>
    <Component Name="Test Sink" BVCID="CID_BvTest.Sink" Module="BvTestComponents" Path="$(BV_TEST_COMPONENTS)">
      <Inputs>
        <Input Name="In" Index="1"/>
      </Inputs>
    </Component>
  </ComponentsSection>
  <ProfilesSection>
    <Profile Name="None" Kind="None"/>
    <Profile Name="Small" Kind="Source">
      <Group Name="Source" Link="None" AccessFlags="0">
        <Property Name="Packet Size" AccessFlags="0" Current="376" Default="188"/>
      </Group>
      <Group Name="Pass" Link="None" AccessFlags="0"/>
      <Group Name="Sink" Link="None" AccessFlags="0"/>
    </Profile>
    <Profile Name="Large" Kind="Source">
      <Group Name="Source" Link="None" AccessFlags="0">
        <Property Name="Packet Size" AccessFlags="0" Current="1316" Default="188"/>
      </Group>
      <Group Name="Pass" Link="None" AccessFlags="0"/>
      <Group Name="Sink" Link="None" AccessFlags="0"/>
    </Profile>
  </ProfilesSection>
  <ConfigurationSection/>
</Project>
)XML";
}

}  // namespace actest
