import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { invoke } from '../../bridge';

const isWebAddress = (href: string | undefined): href is string => Boolean(href && /^https?:\/\//i.test(href));

function openOutside(href: string) {
  invoke('open_external_url', { url: href }).catch((error: unknown) => console.error('Failed to open link:', error));
}

// Links leave the app only through the core's opener, and only for web addresses; anything else is
// plain text. Images would fetch from outside, so they show their description.
const components: Components = {
  a: ({ href, children }) =>
    isWebAddress(href) ? (
      <a
        href={href}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          openOutside(href);
        }}
      >
        {children}
      </a>
    ) : (
      <span>{children}</span>
    ),
  img: ({ alt }) => <span>{alt}</span>,
  // Wide tables and code scroll inside their own box; the box takes the focus so keyboard users can scroll it.
  table: ({ children }) => (
    <div className="markdown-scroll" tabIndex={0}>
      <table>{children}</table>
    </div>
  ),
  pre: ({ children }) => <pre tabIndex={0}>{children}</pre>,
};

// Section text as GitHub Flavored Markdown; raw HTML in it stays visible text.
export function MarkdownContent({ content }: { content: string }) {
  return (
    <div className="markdown-content">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={components} skipHtml={false}>
        {content}
      </ReactMarkdown>
    </div>
  );
}
