// Light or dark, stored in local storage under `theme` and applied as a class on the root element.
// public/theme-init.js applies the same rule before the first paint.

export type Theme = 'light' | 'dark';
export const kThemeKey = 'theme';

export function storedTheme(storage: Pick<Storage, 'getItem'> | null): Theme {
  try {
    return storage?.getItem(kThemeKey) === 'dark' ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

export function applyTheme(root: HTMLElement, theme: Theme): void {
  root.classList.remove('light', 'dark');
  root.classList.add(theme);
  root.style.colorScheme = theme;
}

export function setTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(kThemeKey, theme);
  } catch (error) {
    console.error('Failed to store the theme:', error);
  }
  applyTheme(document.documentElement, theme);
}
