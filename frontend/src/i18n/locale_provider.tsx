import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from 'react';
import { kPreferencesFile, openStore } from '../platform/store';
import { defaultLocale, getDictionary, isLocale, loadDictionary, type Locale } from './dictionary';
import type { MessageKey, Namespace } from './message_keys';
import { makeTextFunction, type TextFunction } from './translate';

interface LocaleContextValue {
  locale: Locale;
  setLocale: (code: Locale) => Promise<void>;
  isLoading: boolean;
}

const LocaleContext = createContext<LocaleContextValue | null>(null);

export async function loadStoredLocale(): Promise<Locale> {
  try {
    const stored = await openStore(kPreferencesFile).get<unknown>('ui_locale');
    return isLocale(stored) ? stored : defaultLocale;
  } catch (error) {
    console.error('Failed to load locale preference:', error);
    return defaultLocale;
  }
}

export async function storeLocale(code: Locale): Promise<void> {
  try {
    const store = openStore(kPreferencesFile);
    await store.set('ui_locale', code);
    await store.save();
  } catch (error) {
    console.error('Failed to save locale preference:', error);
    throw error;
  }
}

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrent] = useState<Locale>(defaultLocale);
  const [isLoading, setLoading] = useState(true);

  useEffect(() => {
    let gone = false;
    // Never rejects: a failed read means the default language. The texts arrive before the first paint,
    // so a key never shows in place of its text.
    void loadStoredLocale()
      .then((code) =>
        loadDictionary(code).then(
          () => code,
          () => loadDictionary(defaultLocale).then(() => defaultLocale),
        ),
      )
      .then((code) => {
        if (gone) return;
        setCurrent(code);
        setLoading(false);
      });
    return () => {
      gone = true;
    };
  }, []);

  const setLocale = useCallback(async (code: Locale) => {
    // Texts first: a language that cannot be shown is not stored either.
    await loadDictionary(code);
    await storeLocale(code);
    setCurrent(code);
  }, []);

  const value = useMemo(() => ({ locale, setLocale, isLoading }), [locale, setLocale, isLoading]);
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleContextValue {
  const value = useContext(LocaleContext);
  if (!value) throw new Error('useLocale must be used within LocaleProvider');
  return value;
}

const MessagesContext = createContext<Locale>(defaultLocale);

// Holds the application back until the language is known, then provides its texts.
export function MessagesProvider({ children }: { children: ReactNode }) {
  const { locale, isLoading } = useLocale();
  if (isLoading) {
    return (
      <div className="loading-screen">
        <span className="loading-text">Loading...</span>
      </div>
    );
  }
  return <MessagesContext.Provider value={locale}>{children}</MessagesContext.Provider>;
}

// Text function of one namespace (or the root), recomputed when the language changes.
export function useTranslations<N extends Namespace>(namespace: N): TextFunction<MessageKey<N>>;
export function useTranslations(): TextFunction;
export function useTranslations(namespace = ''): TextFunction<string> {
  const locale = useContext(MessagesContext);
  return useMemo(() => makeTextFunction(getDictionary(locale), locale, namespace), [locale, namespace]);
}
