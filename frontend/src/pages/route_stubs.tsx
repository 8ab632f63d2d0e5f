import { useTranslations } from '../i18n/locale_provider';
import { PageHeader } from '../shell/page_header';

// Stand in for the pages still to be built.
export function RouteStubPage({ titleKey }: { titleKey: string }) {
  const t = useTranslations();
  return (
    <div className="stub-page">
      <PageHeader title={t(titleKey)} />
    </div>
  );
}

export function NotFoundPage() {
  return (
    <div className="not-found">
      <h1>404</h1>
      <p>This page could not be found.</p>
    </div>
  );
}
