import { useEffect } from 'react';

const kNotFoundTitle = '404: This page could not be found.';

export function NotFoundPage() {
  // The same title as the not-found document; the routes themselves have none.
  useEffect(() => {
    const before = document.title;
    document.title = kNotFoundTitle;
    return () => {
      document.title = before;
    };
  }, []);
  return (
    <div className="not-found">
      <h1>404</h1>
      <p>This page could not be found.</p>
    </div>
  );
}
