/*
 * Holds three lists of built-in prompt blocks for assessing an interview transcript. Each entry
 * gives an id, a title, a position counted from 0 in its own list, and the prompt text. Ids are
 * unique within a list but come back across lists: the Experience id stands in all three, at
 * position 2 in the first and 0 in the others, each time with the text of that list. An id alone
 * therefore does not settle which text is meant. The prompts are raw strings, so quotes need no
 * escaping, and line breaks or indentation added inside one become part of the prompt.
 */
#include "database/default_blocks.h"

namespace tavelo::database {

// The prompt texts are stored character for character: no trailing line break; the Facts prompts use
// the em dash (U+2014).

const std::array<DefaultBlock, 7>
    kFirstDefaultBlocks =
        {
            {
                {"sblk-default-communication", "Communication", 0,
                 R"PROMPT(Evaluate the candidate's communication skills based on the interview transcript. Assess clarity of expression, ability to structure thoughts logically, active listening indicators, and articulation of complex ideas. Note specific examples from the conversation where communication was particularly strong or weak. Rate overall communication as Strong, Adequate, or Weak with supporting evidence.)PROMPT"},
                {"sblk-default-motivation", "Motivation", 1,
                 R"PROMPT(Assess the candidate's motivation and interest level based on the interview transcript. Analyze why they are interested in this role and company, how their career goals align with the position, and their level of enthusiasm throughout the conversation. Identify specific statements that reveal genuine motivation or potential concerns about commitment. Rate motivation as Strong, Adequate, or Weak with supporting evidence.)PROMPT"},
                {"sblk-default-experience", "Experience", 2,
                 R"PROMPT(Analyze the candidate's relevant professional experience based on the interview transcript. Detail their career progression, depth of expertise in areas relevant to the role, and specific accomplishments they described. Assess whether their experience level matches the position requirements. Highlight any gaps or particularly strong qualifications. Rate experience fit as Strong, Adequate, or Weak with supporting evidence.)PROMPT"},
                {"sblk-default-technical-skills", "Technical Skills", 3,
                 R"PROMPT(Evaluate the candidate's technical and domain-specific skills based on the interview transcript. Assess their knowledge depth, problem-solving approach, familiarity with relevant tools and technologies, and ability to explain technical concepts. Note any hands-on examples or projects they referenced. Rate technical skills as Strong, Adequate, or Weak with supporting evidence.)PROMPT"},
                {"sblk-default-cultural-fit", "Cultural Fit", 4, R"PROMPT(Assess the candidate's potential cultural fit based on the interview transcript. Analyze their work style preferences, collaboration indicators, values alignment, and how they describe their ideal work environment. Note any statements about teamwork, conflict resolution, or leadership style. Rate cultural fit as Strong, Adequate, or Weak with supporting evidence.)PROMPT"},
                {"sblk-default-red-flags", "Red Flags", 5,
                 R"PROMPT(Identify any potential concerns or red flags from the interview transcript. Look for inconsistencies in the candidate's narrative, evasive responses to direct questions, negative comments about previous employers or colleagues, unexplained career gaps, or unrealistic expectations. If no red flags are found, explicitly state that. List each concern with the specific evidence from the transcript.)PROMPT"},
                {"sblk-default-overall", "Overall Impression", 6,
                 R"PROMPT(Provide a holistic assessment of the candidate based on the entire interview transcript. Synthesize key strengths and potential risks, give a clear hire or no-hire leaning with reasoning, and suggest recommended next steps in the process. Include 2-3 key strengths and 1-2 key concerns that stand out most from the conversation.)PROMPT"},
            }};

// Shares only the Experience id with the first list, and gives it a new text: a narrative summary
// in place of a rated analysis. None of these prompts asks for the Strong, Adequate or Weak rating
// that five of the first seven ask for. The array size must follow the entries: one too many does
// not compile, but one too few does, and leaves an empty block at the end. The last prompt ends
// with a quotation mark that belongs to its text, just before the closing delimiter.
const std::array<DefaultBlock, 5> kSecondDefaultBlocks = {{
    {"sblk-default-experience", "Experience", 0,
     R"PROMPT(Summarize the candidate's relevant professional experience based on the interview transcript. Describe their career path, key roles and companies, depth of expertise, and specific accomplishments they mentioned. Write in a narrative paragraph style, not a list. Be specific: include company names, durations, and technologies where mentioned.)PROMPT"},
    {"sblk-default-key-points", "Key Points", 1,
     R"PROMPT(Extract the most important takeaways from the interview as a bullet list. Include: standout strengths, critical skills demonstrated, notable accomplishments, key motivations, preferences (work format, team, technologies), and any other significant points for the hiring decision. Each bullet should be a concise, specific statement based on evidence from the transcript.)PROMPT"},
    {"sblk-default-concerns", "Concerns", 2,
     R"PROMPT(Identify potential risks, concerns, or areas that raise questions based on the interview transcript. Look for: skill gaps relevant to the role, inconsistencies in the candidate's narrative, evasive or vague responses, misalignment with role expectations, or any statements that warrant further exploration. Present as a bullet list. Each concern must include a specific quote or evidence from the transcript. If no concerns are found, state that explicitly.)PROMPT"},
    {"sblk-default-facts", "Facts", 3,
     R"PROMPT(Extract objective, verifiable facts mentioned during the interview as a bullet list. Include: salary expectations (with currency), location, work authorization, willingness to travel/relocate, work format preference (remote/hybrid/office), language proficiency with levels, technology stack mentioned, certifications, education, and any other factual data points. Present each fact as a labeled item (e.g., "Salary expectations: 200,000 RUR"). Do not interpret — only report what was stated.)PROMPT"},
    {"sblk-default-skills", "Skills", 4, R"PROMPT(List specific skills demonstrated or discussed during the interview as a bullet list. For each skill, provide a brief explanation of the evidence from the transcript (what the candidate said or demonstrated). Include both technical skills (specific technologies, tools, methodologies) and professional skills (testing approaches, processes, communication). Each bullet should follow the pattern: "Skill name: evidence from transcript.")PROMPT"},
}};

// Has the same ids, titles and positions as the second list, and the same Experience text. The
// other four prompts are reworded to ask for a markdown bullet list and close with an example of
// two or three items. Those example lines start at the left margin because they lie inside the raw
// string: indenting them with the code would put spaces before each "- " in the prompt. In the
// Facts prompt the first of the two closing parentheses ends "(Upper-Intermediate)" and is text;
// only the second belongs to the delimiter.
const std::array<DefaultBlock, 5> kFinalDefaultBlocks = {{
    {"sblk-default-experience", "Experience", 0,
     R"PROMPT(Summarize the candidate's relevant professional experience based on the interview transcript. Describe their career path, key roles and companies, depth of expertise, and specific accomplishments they mentioned. Write in a narrative paragraph style, not a list. Be specific: include company names, durations, and technologies where mentioned.)PROMPT"},
    {"sblk-default-key-points", "Key Points", 1,
     R"PROMPT(Extract the most important takeaways from the interview as a markdown bullet list (each item on a new line starting with "- "). Include: standout strengths, critical skills demonstrated, notable accomplishments, key motivations, preferences (work format, team, technologies), and any other significant points for the hiring decision. Each bullet should be a concise, specific statement based on evidence from the transcript. Example format:
- Strong leadership skills demonstrated through team management experience
- Prefers remote work format with occasional office visits)PROMPT"},
    {"sblk-default-concerns", "Concerns", 2,
     R"PROMPT(Identify potential risks, concerns, or areas that raise questions based on the interview transcript. Format as a markdown bullet list (each item on a new line starting with "- "). Look for: skill gaps relevant to the role, inconsistencies in the candidate's narrative, evasive or vague responses, misalignment with role expectations, or any statements that warrant further exploration. Each concern must include a specific quote or evidence from the transcript. If no concerns are found, state that explicitly. Example format:
- Vague answer about leaving previous role: "it just didn't work out"
- No experience with distributed systems despite role requiring it)PROMPT"},
    {"sblk-default-facts", "Facts", 3,
     R"PROMPT(Extract objective, verifiable facts mentioned during the interview as a markdown bullet list (each item on a new line starting with "- "). Include: salary expectations (with currency), location, work authorization, willingness to travel/relocate, work format preference (remote/hybrid/office), language proficiency with levels, technology stack mentioned, certifications, education, and any other factual data points. Each fact should be a labeled item. Do not interpret — only report what was stated. Example format:
- Salary expectations: 200,000 RUR net
- Location: Moscow, open to relocation
- English: B2 (Upper-Intermediate))PROMPT"},
    {"sblk-default-skills", "Skills", 4,
     R"PROMPT(List specific skills demonstrated or discussed during the interview as a markdown bullet list (each item on a new line starting with "- "). For each skill, provide a brief explanation of the evidence from the transcript (what the candidate said or demonstrated). Include both technical skills (specific technologies, tools, methodologies) and professional skills (testing approaches, processes, communication). Example format:
- Python: 5 years of production experience, used for data pipeline development
- Team leadership: managed a team of 4 developers at previous company
- CI/CD: set up GitHub Actions pipelines, familiar with Docker and Kubernetes)PROMPT"},
}};

}  // namespace tavelo::database
