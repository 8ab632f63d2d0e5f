// A loopback OpenAI-style chat endpoint that evaluates every scorecard block it is asked for, or answers
// 500 while `state.failing` is set. `contentFor(blockName)` gives each block's Markdown; `state.lastPrompt`
// holds the text of the last request's messages and `state.lastAuthorization` its Authorization header.
// `hold()` keeps every answer back until the function it returns is called (`state.held` counts the
// requests waiting), so a test sees a run in progress without racing it.
import { createServer } from 'node:http';
import { stopServerAtFileEnd } from './file_end.mjs';

export const defaultBlockContent = (name) => `**Сильный** кандидат, блок \`${name}\`: опыт с [Go](https://go.dev)\n* проектирует сервисы`;

export function startFakeLlm({ contentFor = defaultBlockContent } = {}) {
  const state = { failing: false, requests: 0, held: 0, lastPrompt: '', lastAuthorization: '' };
  let holding = null;
  const hold = () => {
    let release;
    holding = new Promise((resolve) => (release = resolve));
    return () => {
      holding = null;
      release();
    };
  };
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      state.requests += 1;
      state.lastAuthorization = request.headers.authorization ?? '';
      if (state.failing) {
        response.writeHead(500, { 'Content-Type': 'application/json' });
        return response.end('{"error":{"message":"upstream unavailable"}}');
      }
      const messages = JSON.parse(body).messages;
      state.lastPrompt = messages.map((m) => m.content).join('\n');
      const user = messages.at(-1).content;
      const list = user.slice(user.lastIndexOf('block_ids: ['));
      const ids = [...list.slice(0, list.indexOf(']')).matchAll(/"([^"]+)"/g)].map((m) => m[1]);
      // The system prompt names each block: "**Facts** (block_id: "…")".
      const names = new Map(
        [...messages.map((m) => m.content).join('\n').matchAll(/\*\*([^*]+)\*\* \(block_id: "([^"]+)"\)/g)].map((m) => [m[2], m[1]]),
      );
      const blocks = ids.map((id) => ({ block_id: id, content: contentFor(names.get(id)) }));
      const reply = { choices: [{ message: { role: 'assistant', content: JSON.stringify({ blocks }) } }] };
      // A short pause lets the page show the run in progress.
      const answer = () =>
        setTimeout(() => {
          response.writeHead(200, { 'Content-Type': 'application/json' });
          response.end(JSON.stringify(reply));
        }, 300);
      if (!holding) return answer();
      state.held += 1;
      void holding.then(() => {
        state.held -= 1;
        answer();
      });
    });
  });
  const close = stopServerAtFileEnd(server);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ state, hold, url: `http://127.0.0.1:${server.address().port}`, close })));
}
