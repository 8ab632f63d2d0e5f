import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo } from 'react';
import { navigate, useRoute } from '../platform/router';
import { useTranslations } from '../i18n/locale_provider';
import { useSidebar } from '../state/meetings_store_provider';
import { kRoutes, type NavPlace, type RouteEntry } from './routes';
import { Icon } from './icons';

interface FrameValue {
  state: 'expanded' | 'collapsed';
  open: boolean;
  setOpen: (value: boolean | ((open: boolean) => boolean)) => void;
  toggleSidebar: () => void;
}

const FrameContext = createContext<FrameValue | null>(null);

export function useSidebarFrame(): FrameValue {
  const value = useContext(FrameContext);
  if (!value) throw new Error('useSidebarFrame must be used within SidebarFrame');
  return value;
}

// The sidebar frame follows the shared store's collapsed flag.
export function SidebarFrame({ children }: { children: ReactNode }) {
  const { isCollapsed, toggleCollapse } = useSidebar();
  const open = !isCollapsed;
  const setOpen = useCallback(
    (value: boolean | ((open: boolean) => boolean)) => {
      const requested = typeof value === 'function' ? value(open) : value;
      if (requested === isCollapsed) toggleCollapse();
    },
    [open, isCollapsed, toggleCollapse],
  );
  const toggleSidebar = useCallback(() => setOpen((o) => !o), [setOpen]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() === 'b' && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        toggleSidebar();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleSidebar]);
  const value = useMemo<FrameValue>(
    () => ({ state: open ? 'expanded' : 'collapsed', open, setOpen, toggleSidebar }),
    [open, setOpen, toggleSidebar],
  );
  return (
    <FrameContext.Provider value={value}>
      <div className="sidebar-wrapper" data-state={value.state}>
        {children}
      </div>
    </FrameContext.Provider>
  );
}

interface NavItem extends NavPlace {
  route: string;
}

const kNavItems: NavItem[] = (kRoutes as readonly RouteEntry[]).flatMap((r) =>
  r.nav ? [{ ...r.nav, route: r.path }] : [],
);
const kMenu = kNavItems.filter((i) => i.place === 'menu');
const kFooter = kNavItems.filter((i) => i.place === 'footer');

function NavButton({ item, path, collapsed }: { item: NavItem; path: string; collapsed: boolean }) {
  const t = useTranslations();
  const title = t(item.titleKey);
  // Highlighted when the path is exactly the item's route.
  const active = item.highlight && item.route === path;
  return (
    <li className="nav-item">
      <button
        type="button"
        className={`nav-button${active ? ' active' : ''}`}
        data-active={active}
        aria-current={active ? 'page' : undefined}
        data-route={item.route}
        onClick={() => navigate(item.route)}
      >
        <Icon name={item.icon} size={18} />
        <span className="nav-label">{title}</span>
      </button>
      {collapsed && (
        <span className="nav-tooltip" role="tooltip">
          {title}
        </span>
      )}
    </li>
  );
}

export function NavigationSidebar() {
  const { pathname } = useRoute();
  const { state, toggleSidebar } = useSidebarFrame();
  const collapsed = state === 'collapsed';
  return (
    <aside className="sidebar">
      <div className="sidebar-header">
        <button type="button" className="btn btn-ghost btn-icon" onClick={toggleSidebar}>
          <Icon name="panel" size={18} />
          <span className="sr-only">Toggle Sidebar</span>
        </button>
      </div>
      <ul className="sidebar-menu">
        {kMenu.map((item) => (
          <NavButton key={item.route} item={item} path={pathname} collapsed={collapsed} />
        ))}
      </ul>
      <ul className="sidebar-footer">
        {kFooter.map((item) => (
          <NavButton key={item.route} item={item} path={pathname} collapsed={collapsed} />
        ))}
      </ul>
    </aside>
  );
}

// The horizontal centre of the content area, for overlays that must follow the sidebar's edge.
export function useContentCenterStyle(): React.CSSProperties {
  const { state } = useSidebarFrame();
  const width = state === 'expanded' ? 'var(--sidebar-width)' : 'var(--sidebar-width-icon)';
  return { left: `calc(50% + ${width} / 2)`, transform: 'translateX(-50%)', transition: 'left 200ms linear' };
}
