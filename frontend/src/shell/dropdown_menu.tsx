import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

export interface MenuItem {
  label: string;
  destructive?: boolean;
  disabled?: boolean;
  separatorBefore?: boolean;
  onSelect: () => void;
}

const kGapPx = 4;

// A menu anchored to a button, drawn in a portal so it lies above every row that follows it.
// Closes on Escape, Tab, a press outside, scrolling and resizing; arrow keys move between items.
export function DropdownMenu(props: {
  anchor: RefObject<HTMLElement | null>;
  items: MenuItem[];
  onClose: (refocus: boolean) => void;
  onPointerEnter?: () => void;
}) {
  const { anchor, items, onClose } = props;
  const menuRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);

  useLayoutEffect(() => {
    const button = anchor.current;
    const menu = menuRef.current;
    if (!button || !menu) return;
    const box = button.getBoundingClientRect();
    const height = menu.offsetHeight;
    // Opens upwards when the window has no room below the button.
    const below = box.bottom + kGapPx + height <= window.innerHeight;
    setPlace({
      top: below ? box.bottom + kGapPx : Math.max(kGapPx, box.top - kGapPx - height),
      right: Math.max(kGapPx, window.innerWidth - box.right),
    });
  }, [anchor]);

  // Focus moves in once the menu is placed (a hidden element cannot take it).
  const placed = place !== null;
  useEffect(() => {
    if (placed) menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [placed]);

  useEffect(() => {
    const outside = (e: Event) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose(false);
    };
    const away = () => onClose(false);
    document.addEventListener('pointerdown', outside, true);
    window.addEventListener('resize', away);
    window.addEventListener('scroll', away, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('resize', away);
      window.removeEventListener('scroll', away, true);
    };
  }, [anchor, onClose]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const entries = [...(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    const moveTo = (i: number) => entries[(i + entries.length) % entries.length]?.focus();
    switch (e.key) {
      case 'ArrowDown':
        moveTo(at + 1);
        break;
      case 'ArrowUp':
        moveTo(at - 1);
        break;
      case 'Home':
        moveTo(0);
        break;
      case 'End':
        moveTo(entries.length - 1);
        break;
      case 'Escape':
        onClose(true);
        break;
      case 'Tab':
        onClose(true);
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  return createPortal(
    <div
      ref={menuRef}
      className="menu"
      role="menu"
      style={place ? { top: place.top, right: place.right } : { visibility: 'hidden' }}
      onKeyDown={onKeyDown}
      // The menu lives in a portal, but React still bubbles its events to the row that owns it.
      onClick={(e) => e.stopPropagation()}
      onPointerEnter={props.onPointerEnter}
    >
      {items.map((item, index) => [
        item.separatorBefore && <div key={`separator-${index}`} className="menu-separator" role="separator" />,
        <button
          key={`${index}-${item.label}`}
          type="button"
          role="menuitem"
          tabIndex={-1}
          disabled={item.disabled}
          className={`menu-item${item.destructive ? ' destructive' : ''}`}
          onClick={() => {
            // Focus goes back to the button first, so a dialog the item opens returns it there.
            onClose(true);
            item.onSelect();
          }}
        >
          {item.label}
        </button>,
      ])}
    </div>,
    document.body,
  );
}
