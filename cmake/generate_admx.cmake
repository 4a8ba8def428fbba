# Writes the administrative templates (Velorin2.admx, en-US/Velorin2.adml, fr-FR/Velorin2.adml)
# from the policy table that the program itself reads (app/core/policy_table.inc), so the
# templates can only name what the program reads. Every policy comes twice: mandatory under
# the policy key, recommended under its "Recommended" subkey.
# Usage: cmake -DTABLE=<policy_table.inc> -DOUT_DIR=<folder> -P generate_admx.cmake
file(READ "${TABLE}" raw)
string(REGEX REPLACE "^[ \t\r\n]*R\"json\\(" "" raw "${raw}")
string(REGEX REPLACE "\\)json\"[ \t\r\n]*$" "" table "${raw}")

function(xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(JSON key GET "${table}" key)
string(JSON recommended_key GET "${table}" recommended_key)
string(JSON count LENGTH "${table}" policies)
math(EXPR last "${count} - 1")
set(languages en fr)
set(folder_en en-US)
set(folder_fr fr-FR)

set(ns "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions")
set(admx "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<policyDefinitions xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" revision=\"1.0\" schemaVersion=\"1.0\" xmlns=\"${ns}\">
  <policyNamespaces>
    <target prefix=\"velorin2\" namespace=\"Velorin2.Policies.Velorin2\" />
    <using prefix=\"windows\" namespace=\"Microsoft.Policies.Windows\" />
  </policyNamespaces>
  <resources minRequiredRevision=\"1.0\" />
  <supportedOn>
    <definitions>
      <definition name=\"SUPPORTED_Velorin2\" displayName=\"$(string.SUPPORTED_Velorin2)\" />
    </definitions>
  </supportedOn>
  <categories>
    <category name=\"Velorin2\" displayName=\"$(string.Velorin2)\" />
    <category name=\"Velorin2_Recommended\" displayName=\"$(string.Velorin2_Recommended)\" />
  </categories>
  <policies>
")
foreach(lang IN LISTS languages)
  string(JSON category GET "${table}" category ${lang})
  string(JSON recommended_category GET "${table}" recommended_category ${lang})
  xml_escape(category "${category}")
  xml_escape(recommended_category "${recommended_category}")
  if(lang STREQUAL "en")
    set(supported "Velorin2 2 and later")
  else()
    set(supported "Velorin2 2 et versions ultérieures")
  endif()
  set(strings_${lang} "      <string id=\"Velorin2\">${category}</string>
      <string id=\"Velorin2_Recommended\">${recommended_category}</string>
      <string id=\"SUPPORTED_Velorin2\">${supported}</string>
")
  set(presentations_${lang} "")
endforeach()

foreach(i RANGE ${last})
  string(JSON name GET "${table}" policies ${i} name)
  string(JSON kind GET "${table}" policies ${i} kind)
  foreach(lang IN LISTS languages)
    string(JSON title GET "${table}" policies ${i} ${lang} 0)
    string(JSON help GET "${table}" policies ${i} ${lang} 1)
    xml_escape(title "${title}")
    xml_escape(help "${help}")
    string(APPEND strings_${lang} "      <string id=\"${name}\">${title}</string>
      <string id=\"${name}_Explain\">${help}</string>
")
    if(kind STREQUAL "choice")
      string(APPEND presentations_${lang} "      <presentation id=\"${name}\">
        <dropdownList refId=\"${name}\" noSort=\"true\">${title}</dropdownList>
      </presentation>
")
      string(JSON choices LENGTH "${table}" policies ${i} choices)
      math(EXPR last_choice "${choices} - 1")
      foreach(c RANGE ${last_choice})
        string(JSON value GET "${table}" policies ${i} choices ${c})
        string(JSON label GET "${table}" policies ${i} labels ${lang} ${c})
        xml_escape(label "${label}")
        string(APPEND strings_${lang} "      <string id=\"${name}_${value}\">${label}</string>
")
      endforeach()
    elseif(kind STREQUAL "text")
      string(APPEND presentations_${lang} "      <presentation id=\"${name}\">
        <textBox refId=\"${name}\">
          <label>${title}</label>
        </textBox>
      </presentation>
")
    endif()
  endforeach()

  foreach(variant mandatory recommended)
    if(variant STREQUAL "mandatory")
      set(policy_name "${name}")
      set(policy_key "${key}")
      set(category "Velorin2")
    else()
      set(policy_name "${name}_Recommended")
      set(policy_key "${recommended_key}")
      set(category "Velorin2_Recommended")
    endif()
    if(kind STREQUAL "flag")
      string(APPEND admx "    <policy name=\"${policy_name}\" class=\"Both\" displayName=\"$(string.${name})\" explainText=\"$(string.${name}_Explain)\" key=\"${policy_key}\" valueName=\"${name}\">
      <parentCategory ref=\"${category}\" />
      <supportedOn ref=\"SUPPORTED_Velorin2\" />
      <enabledValue>
        <decimal value=\"1\" />
      </enabledValue>
      <disabledValue>
        <decimal value=\"0\" />
      </disabledValue>
    </policy>
")
    else()
      string(APPEND admx "    <policy name=\"${policy_name}\" class=\"Both\" displayName=\"$(string.${name})\" explainText=\"$(string.${name}_Explain)\" presentation=\"$(presentation.${name})\" key=\"${policy_key}\">
      <parentCategory ref=\"${category}\" />
      <supportedOn ref=\"SUPPORTED_Velorin2\" />
      <elements>
")
      if(kind STREQUAL "choice")
        string(APPEND admx "        <enum id=\"${name}\" valueName=\"${name}\" required=\"true\">
")
        foreach(c RANGE ${last_choice})
          string(JSON value GET "${table}" policies ${i} choices ${c})
          string(APPEND admx "          <item displayName=\"$(string.${name}_${value})\">
            <value>
              <string>${value}</string>
            </value>
          </item>
")
        endforeach()
        string(APPEND admx "        </enum>
")
      else()
        string(APPEND admx "        <text id=\"${name}\" valueName=\"${name}\" required=\"true\" />
")
      endif()
      string(APPEND admx "      </elements>
    </policy>
")
    endif()
  endforeach()
endforeach()
string(APPEND admx "  </policies>
</policyDefinitions>
")

file(WRITE "${OUT_DIR}/Velorin2.admx" "${admx}")
foreach(lang IN LISTS languages)
  file(WRITE "${OUT_DIR}/${folder_${lang}}/Velorin2.adml" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<policyDefinitionResources xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" revision=\"1.0\" schemaVersion=\"1.0\" xmlns=\"${ns}\">
  <displayName>Velorin2</displayName>
  <description>Velorin2</description>
  <resources>
    <stringTable>
${strings_${lang}}    </stringTable>
    <presentationTable>
${presentations_${lang}}    </presentationTable>
  </resources>
</policyDefinitionResources>
")
endforeach()
