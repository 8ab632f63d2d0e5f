import { useEffect, useState } from 'react';
import { setTheme, storedTheme, type Theme } from '../../shell/theme';

// The theme switch; the stored theme is read once the tab is drawn.
export function useThemeChoice() {
  const [mounted, setMounted] = useState(false);
  const [theme, setThemeState] = useState<Theme>('light');

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the theme is known once the tab is drawn
    setMounted(true);
    setThemeState(storedTheme(window.localStorage));
  }, []);

  const chooseTheme = (dark: boolean) => {
    const next: Theme = dark ? 'dark' : 'light';
    setTheme(next);
    setThemeState(next);
  };

  return { mounted, dark: theme === 'dark', chooseTheme };
}
